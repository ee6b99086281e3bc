#!/usr/bin/env python3
"""Reads `sox ... -n stat` output on stdin and prints the gain in dB that brings the RMS level to
argv[1] dBFS without letting the peak go above argv[2] dBFS."""
import math
import re
import sys

text = sys.stdin.read()
rms = float(re.search(r"RMS\s+amplitude:\s+([0-9.]+)", text).group(1))
peak = float(re.search(r"Maximum amplitude:\s+([0-9.]+)", text).group(1))
target_rms, max_peak = float(sys.argv[1]), float(sys.argv[2])
gain = min(target_rms - 20 * math.log10(rms), max_peak - 20 * math.log10(peak))
print(f"{gain:.2f}")
