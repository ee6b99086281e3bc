#!/usr/bin/env python3
"""Writes the SVG source of every game image into tools/assets/svg/.

Each entry of IMAGES is (file name, width, height, svg body, retina): the body is drawn in a
coordinate space of width x height units; build.sh exports it with rsvg-convert at 1x and, when
retina is true, at 2x as name@2x.png. Images the game tints (blocks, outline, cap, life bricks,
trail, particle) are white or light grey so that the fill colour multiplies them.
"""
import os
import sys

GREY = "#424242"
DARK = "#2c2c2c"
RED = "#ff6b6b"
DEEP_RED = "#e84a4a"
TEAL = "#4ecdc4"
DEEP_TEAL = "#2fb3aa"
YELLOW = "#fde284"
GOLD = "#f5d25a"
CREAM = "#fbffba"
SKIN = "#ffd2a6"
SKIN_SHADE = "#f0b483"
FONT = "League Spartan"


def svg(w, h, body, view=None):
    vb = view or f"0 0 {w} {h}"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="{vb}">\n'
            f"{body}\n</svg>\n")


def text(x, y, s, size, fill, weight="bold", anchor="middle", family=FONT, extra=""):
    return (f'<text x="{x}" y="{y}" font-family="{family}" font-weight="{weight}" font-size="{size}" '
            f'text-anchor="{anchor}" fill="{fill}" {extra}>{s}</text>')


def lettering(w, h, word, size, fill, shadow, dy=6):
    """A heading word with a flat drop shadow, as the stripes of the overlays use."""
    base = h * 0.5 + size * 0.36
    return (text(w / 2, base + dy, word, size, shadow) + text(w / 2, base, word, size, fill))


# ---- play field -------------------------------------------------------------------------------

def brick():
    # Rounded block with a soft lower bevel; light tones so the block colour shows through.
    return ('<rect x="2" y="2" width="98" height="113" rx="14" fill="#e6e6e6"/>'
            '<rect x="2" y="2" width="98" height="104" rx="14" fill="#ffffff"/>'
            '<rect x="14" y="12" width="30" height="8" rx="4" fill="#ffffff" opacity="0.9"/>')


def brick_outline():
    return '<rect x="10" y="10" width="180" height="180" rx="26" fill="none" stroke="#ffffff" stroke-width="12"/>'


def boost_cap():
    return '<path d="M0 23 L0 14 Q20 -2 40 14 L40 23 Z" fill="#ffffff"/>'


def soft_dot(size):
    r = size / 2
    return ('<defs><radialGradient id="g"><stop offset="0" stop-color="#fff" stop-opacity="1"/>'
            '<stop offset="0.55" stop-color="#fff" stop-opacity="0.85"/>'
            '<stop offset="1" stop-color="#fff" stop-opacity="0"/></radialGradient></defs>'
            f'<circle cx="{r}" cy="{r}" r="{r}" fill="url(#g)"/>')


def streak_dot(size):
    # Squeezed to a few units by the trail and explosion emitters: a solid core keeps those thin
    # streaks visible, and only the rim fades.
    r = size / 2
    return ('<defs><radialGradient id="g"><stop offset="0" stop-color="#fff" stop-opacity="1"/>'
            '<stop offset="0.7" stop-color="#fff" stop-opacity="1"/>'
            '<stop offset="1" stop-color="#fff" stop-opacity="0"/></radialGradient></defs>'
            f'<circle cx="{r}" cy="{r}" r="{r}" fill="url(#g)"/>')


def life_brick(ghost):
    if ghost:
        return ('<rect x="6" y="6" width="48" height="48" rx="9" fill="#ffffff" fill-opacity="0.25" '
                'stroke="#ffffff" stroke-width="5" stroke-dasharray="9 5"/>')
    return ('<rect x="4" y="4" width="52" height="52" rx="10" fill="#e6e6e6"/>'
            '<rect x="4" y="4" width="52" height="47" rx="10" fill="#ffffff"/>')


def arm(tip_right=True):
    """A long sleeved cartoon arm, 1602 x 77, ending in a pointing hand over the last 202 units."""
    parts = [
        # sleeve: the long shaft
        f'<rect x="-20" y="13" width="1440" height="51" rx="8" fill="{TEAL}" stroke="{GREY}" stroke-width="4"/>',
        f'<rect x="-20" y="46" width="1440" height="10" fill="{DEEP_TEAL}"/>',
    ]
    for x in range(80, 1380, 160):  # sleeve stripes
        parts.append(f'<rect x="{x}" y="15" width="18" height="47" fill="#7fdcd5"/>')
    parts += [
        # cuff
        f'<rect x="1376" y="7" width="34" height="63" rx="8" fill="#ffffff" stroke="{GREY}" stroke-width="4"/>',
        # index finger
        f'<rect x="1470" y="22" width="128" height="25" rx="12.5" fill="{SKIN}" stroke="{GREY}" stroke-width="4"/>',
        f'<path d="M1574 26 q9 0 9 8" fill="none" stroke="{SKIN_SHADE}" stroke-width="3" stroke-linecap="round"/>',
        # fist
        f'<rect x="1404" y="4" width="104" height="69" rx="26" fill="{SKIN}" stroke="{GREY}" stroke-width="4"/>',
        # curled fingers under the index finger
        f'<path d="M1466 48 h34 M1462 60 h32" stroke="{SKIN_SHADE}" stroke-width="4" stroke-linecap="round"/>',
        # thumb over the fist
        f'<rect x="1430" y="26" width="56" height="17" rx="8.5" fill="{SKIN}" stroke="{GREY}" stroke-width="4"/>',
    ]
    body = "".join(parts)
    if not tip_right:
        body = f'<g transform="translate(1602 0) scale(-1 1)">{body}</g>'
    return body


def touch_hand(mirror):
    # A pointing hand, index finger raised to tap (at the hand's left side, the other fingers
    # curled beside it and the thumb across the front), 100 x 130.
    body = (f'<rect x="22" y="6" width="25" height="74" rx="12.5" fill="{SKIN}" stroke="{GREY}" stroke-width="4"/>'
            f'<rect x="18" y="56" width="70" height="66" rx="22" fill="{SKIN}" stroke="{GREY}" stroke-width="4"/>'
            f'<path d="M47 60 q8 -10 13 0 q7 -10 13 0 q7 -9 12 2" fill="none" stroke="{GREY}" stroke-width="4" '
            'stroke-linecap="round" stroke-linejoin="round"/>'
            f'<path d="M60 62 v12 M73 62 v12" stroke="{SKIN_SHADE}" stroke-width="4" stroke-linecap="round"/>'
            f'<rect x="8" y="82" width="52" height="20" rx="10" fill="{SKIN}" stroke="{GREY}" stroke-width="4" '
            'transform="rotate(-18 34 92)"/>'
            f'<path d="M28 14 q6 -5 12 0" stroke="#fff" stroke-width="3" fill="none" stroke-linecap="round"/>')
    if mirror:
        body = f'<g transform="translate(100 0) scale(-1 1)">{body}</g>'
    return body


def pulse_circle():
    return (f'<circle cx="80" cy="80" r="72" fill="{GREY}" fill-opacity="0.12" stroke="{GREY}" '
            'stroke-opacity="0.55" stroke-width="8"/>')


# ---- start overlay icons (drawn at 200 x 200, shown at 0.45) ----------------------------------

def round_icon(fill, inner):
    return (f'<circle cx="100" cy="104" r="92" fill="#000" fill-opacity="0.12"/>'
            f'<circle cx="100" cy="98" r="92" fill="{fill}"/>{inner}')


def star(cx, cy, r, fill, stroke=None, sw=0):
    import math
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rr = r if i % 2 == 0 else r * 0.45
        pts.append(f"{cx + rr * math.cos(a):.1f},{cy + rr * math.sin(a):.1f}")
    st = f' stroke="{stroke}" stroke-width="{sw}" stroke-linejoin="round"' if stroke else ""
    return f'<polygon points="{" ".join(pts)}" fill="{fill}"{st}/>'


def challenges_icon():
    cup = (f'<path d="M62 52 h76 v30 a38 38 0 0 1 -76 0 Z" fill="#fff"/>'
           f'<path d="M62 60 h-16 a16 18 0 0 0 18 32 M138 60 h16 a16 18 0 0 1 -18 32" fill="none" '
           'stroke="#fff" stroke-width="9" stroke-linecap="round"/>'
           '<rect x="92" y="112" width="16" height="22" fill="#fff"/>'
           '<rect x="70" y="132" width="60" height="14" rx="7" fill="#fff"/>'
           + star(100, 80, 18, YELLOW))
    return round_icon(RED, cup)


def note(color):
    return (f'<ellipse cx="78" cy="132" rx="22" ry="17" fill="{color}" transform="rotate(-20 78 132)"/>'
            f'<ellipse cx="138" cy="118" rx="22" ry="17" fill="{color}" transform="rotate(-20 138 118)"/>'
            f'<rect x="90" y="56" width="10" height="76" fill="{color}"/>'
            f'<rect x="150" y="42" width="10" height="76" fill="{color}"/>'
            f'<path d="M90 56 L160 42 L160 62 L90 76 Z" fill="{color}"/>')


def music_icon(on):
    if on:
        return round_icon(TEAL, note("#fff"))
    return round_icon("#bdbdbd", note("#fff") +
                      '<path d="M48 46 L152 150" stroke="#fff" stroke-width="14" stroke-linecap="round"/>'
                      f'<path d="M48 46 L152 150" stroke="{RED}" stroke-width="7" stroke-linecap="round"/>')


def mode_icon(multi):
    if multi:
        bars = "".join(f'<rect x="{x}" y="42" width="22" height="112" rx="6" fill="{c}"/>'
                       for x, c in ((58, RED), (89, YELLOW), (120, TEAL)))
        blocks = (f'<rect x="30" y="118" width="24" height="28" rx="5" fill="{RED}"/>'
                  f'<rect x="146" y="70" width="24" height="28" rx="5" fill="{TEAL}"/>')
        return round_icon("#ffffff", f'<circle cx="100" cy="98" r="88" fill="none" stroke="{GREY}" '
                          'stroke-width="6"/>' + bars + blocks)
    return round_icon("#ffffff", f'<circle cx="100" cy="98" r="88" fill="none" stroke="{GREY}" stroke-width="6"/>'
                      f'<rect x="89" y="38" width="22" height="120" rx="6" fill="{RED}"/>'
                      f'<rect x="48" y="110" width="28" height="32" rx="6" fill="{TEAL}"/>'
                      f'<rect x="124" y="62" width="28" height="32" rx="6" fill="#c7f464"/>')


# ---- challenge screens and the success overlay ------------------------------------------------

def checkbox():
    return ('<rect x="14" y="18" width="192" height="192" rx="40" fill="#000" fill-opacity="0.12"/>'
            '<rect x="14" y="10" width="192" height="192" rx="40" fill="#ffffff"/>'
            f'<path d="M56 108 L94 146 L168 66" fill="none" stroke="{DEEP_TEAL}" stroke-width="26" '
            'stroke-linecap="round" stroke-linejoin="round"/>')


def reward():
    # The gift stands on the panel's red: a teal ribbon and bow, outlined, so it reads as a parcel
    # and not as two yellow bars.
    ribbon, edge = DEEP_TEAL, "#1f8079"
    bow = (f'<path d="M56 38 C40 6 14 12 22 30 C26 38 44 40 56 38 Z" fill="{ribbon}" stroke="{edge}" '
           'stroke-width="3" stroke-linejoin="round"/>'
           f'<path d="M56 38 C72 6 98 12 90 30 C86 38 68 40 56 38 Z" fill="{ribbon}" stroke="{edge}" '
           'stroke-width="3" stroke-linejoin="round"/>'
           f'<path d="M50 38 L38 50 M62 38 L74 50" stroke="{ribbon}" stroke-width="7" stroke-linecap="round"/>'
           f'<rect x="48" y="30" width="16" height="14" rx="5" fill="{ribbon}" stroke="{edge}" stroke-width="3"/>')
    gift = (f'<rect x="8" y="52" width="96" height="70" rx="8" fill="{YELLOW}" stroke="{GOLD}" stroke-width="3"/>'
            f'<rect x="2" y="36" width="108" height="24" rx="6" fill="{GOLD}"/>'
            f'<rect x="46" y="36" width="20" height="86" fill="{ribbon}"/>'
            f'<rect x="46" y="36" width="20" height="24" fill="{edge}" fill-opacity="0.35"/>'
            + bow)
    return gift + text(124, 100, "REWARD", 70, "#b33a3a", anchor="start") + \
        text(124, 94, "REWARD", 70, "#ffffff", anchor="start")


def progress_sheet():
    # Six 64 x 116 frames: outer left, middle, right; fill left, middle, right.
    outer = ('<defs><clipPath id="c{i}"><rect x="{x}" y="0" width="64" height="116"/></clipPath></defs>'
             '<g clip-path="url(#c{i})">{shape}</g>')
    def frame_bar(i, x, kind, fill):
        # A long capsule positioned so that the frame shows its left end, middle or right end.
        off = {"left": x, "mid": x - 200, "right": x + 64 - 400}[kind]
        if fill:
            shape = (f'<defs><linearGradient id="f{i}" x1="0" y1="0" x2="0" y2="1">'
                     f'<stop offset="0.5" stop-color="{YELLOW}"/><stop offset="0.5" stop-color="{GOLD}"/>'
                     '</linearGradient></defs>'
                     f'<rect x="{off + 10}" y="12" width="380" height="92" rx="46" fill="url(#f{i})"/>'
                     f'<rect x="{off + 40}" y="24" width="320" height="12" rx="6" fill="#fff" fill-opacity="0.6"/>')
        else:
            shape = (f'<rect x="{off + 3}" y="3" width="394" height="110" rx="55" fill="#000" fill-opacity="0.18" '
                     'stroke="#ffffff" stroke-width="6"/>')
        return outer.format(i=i, x=x, shape=shape)
    kinds = ["left", "mid", "right"]
    return "".join(frame_bar(i, i * 64, kinds[i % 3], i >= 3) for i in range(6))


def back_button(pushed):
    dy = 8 if pushed else 0
    face = GOLD if pushed else YELLOW
    shadow = "" if pushed else '<rect x="8" y="18" width="152" height="134" rx="40" fill="#c9a233"/>'
    return (shadow + f'<rect x="8" y="{6 + dy}" width="152" height="134" rx="40" fill="{face}"/>'
            f'<path d="M104 {42 + dy} L60 {73 + dy} L104 {104 + dy}" fill="none" stroke="{DEEP_RED}" '
            'stroke-width="22" stroke-linecap="round" stroke-linejoin="round"/>')


# ---- results screen -----------------------------------------------------------------------------

def separator():
    return '<rect x="0" y="1" width="320" height="4" rx="2" fill="#ffffff" fill-opacity="0.7"/>'


def social(service):
    if service == "facebook":
        glyph = text(44, 66, "f", 70, "#ffffff")
        return f'<rect x="2" y="2" width="76" height="76" rx="18" fill="#3b5998"/>' + glyph
    # A small bird in profile, facing right: round head with a beak, breast, a raised wing and a
    # forked tail, with the eye and the line of the wing cut out so the shapes do not merge.
    bird = ('<g transform="translate(3 2)">'
            '<path d="M14 52 L6 44 L18 46 L10 36 L24 44 C26 36 34 32 42 34 C46 26 54 22 60 26 '
            'L70 24 L63 31 C66 44 56 60 38 60 C28 60 20 58 14 52 Z" fill="#fff"/>'
            '<path d="M48 42 C42 28 32 18 16 14 C20 28 26 40 36 46 Z" fill="#fff" stroke="#1da1f2" '
            'stroke-width="3" stroke-linejoin="round"/>'
            '<circle cx="56" cy="30" r="2.6" fill="#1da1f2"/></g>')
    return '<rect x="2" y="2" width="76" height="76" rx="18" fill="#1da1f2"/>' + bird


def arrow_up():
    return '<path d="M30 4 L56 40 H40 V86 H20 V40 H4 Z" fill="#ffffff"/>'


def retry_icon():
    return ('<circle cx="100" cy="106" r="92" fill="#000" fill-opacity="0.15"/>'
            '<circle cx="100" cy="98" r="92" fill="#ffffff"/>'
            f'<path d="M140 98 a40 40 0 1 1 -12 -28" fill="none" stroke="{DEEP_RED}" stroke-width="20" '
            'stroke-linecap="round"/>'
            f'<path d="M112 46 L146 58 L132 90 Z" fill="{DEEP_RED}" stroke="{DEEP_RED}" stroke-width="6" '
            'stroke-linejoin="round"/>')


def rate_icon():
    return ('<circle cx="100" cy="106" r="92" fill="#000" fill-opacity="0.15"/>'
            '<circle cx="100" cy="98" r="92" fill="#ffffff"/>' + star(100, 100, 62, GOLD, "#e0b53c", 6))


def review_like():
    return (f'<rect x="8" y="46" width="22" height="48" rx="5" fill="#ffffff"/>'
            f'<path d="M36 48 L52 20 Q58 8 66 16 Q70 24 64 40 H86 Q96 42 92 54 L84 86 Q80 94 70 94 H36 Z" '
            'fill="#ffffff"/>')


def spinner():
    import math
    out = []
    for i in range(12):
        a = i * math.pi / 6
        x1, y1 = 40 + 18 * math.cos(a), 40 + 18 * math.sin(a)
        x2, y2 = 40 + 34 * math.cos(a), 40 + 34 * math.sin(a)
        out.append(f'<line x1="{x1:.1f}" y1="{y1:.1f}" x2="{x2:.1f}" y2="{y2:.1f}" stroke="#fff" '
                   f'stroke-width="7" stroke-linecap="round" stroke-opacity="{0.15 + 0.85 * i / 11:.2f}"/>')
    return "".join(out)


# ---- splash ----------------------------------------------------------------------------------------

def logo(w=640, h=280):
    line = f'<rect x="304" y="0" width="32" height="150" rx="6" fill="{RED}"/>'
    blocks = (f'<rect x="226" y="30" width="56" height="64" rx="9" fill="{TEAL}"/>'
              f'<rect x="358" y="62" width="56" height="64" rx="9" fill="#c7f464"/>'
              f'<rect x="304" y="10" width="0" height="0"/>')
    word = text(w / 2, 246, "QUILLOW", 104, "#d0d0d0") + text(w / 2, 240, "QUILLOW", 104, GREY)
    return line + blocks + word


def launch(w, h):
    """Launch picture: the logo on the white field, scaled to the picture's height."""
    s = h / 800
    body = f'<rect width="{w}" height="{h}" fill="#ffffff"/>'
    body += f'<g transform="translate({w / 2 - 320 * s} {h / 2 - 190 * s}) scale({s})">{logo()}</g>'
    body += text(w / 2, h / 2 + 190 * s, "Push the blocks on the line", 40 * s, "#9e9e9e", weight="normal")
    return body


def music_credits():
    return (text(400, 34, "MUSIC", 30, GREY) +
            text(400, 64, "Original tracks by the Quillow team", 24, "#616161", weight="normal") +
            text(400, 92, "Played by FluidSynth with the FluidR3 GM soundfont", 22, "#8a8a8a", weight="normal"))


def heading(word, w, fill, shadow, size=96):
    # The word must fit its picture with room to spare: at 96 "CHALLENGE" is 516 wide.
    return lettering(w, 100, word, size, fill, shadow)


# name, width, height, body, retina
IMAGES = [
    ("bricktest11.png", 102, 117, brick(), True),
    ("brickOutline.png", 200, 200, brick_outline(), True),
    ("boost-cap5.png", 40, 23, boost_cap(), True),
    ("trail.png", 100, 100, streak_dot(100), True),
    ("particle.png", 40, 40, soft_dot(40), True),
    ("fingerLeft13.png", 1602, 77, arm(True), True),
    ("fingerRight13.png", 1602, 77, arm(False), True),
    ("lifebrick.png", 60, 60, life_brick(False), True),
    ("lifebrickghost.png", 60, 60, life_brick(True), True),
    ("touchLeft6.png", 100, 130, touch_hand(False), True),
    ("touchRight6.png", 100, 130, touch_hand(True), True),
    ("leftCircle2.png", 160, 160, pulse_circle(), True),
    ("rightCircle2.png", 160, 160, pulse_circle(), True),
    ("challenges-icon11.png", 200, 200, challenges_icon(), True),
    ("music-icon-on11.png", 200, 200, music_icon(True), True),
    ("music-icon-off11.png", 200, 200, music_icon(False), True),
    ("multi-icon.png", 200, 200, mode_icon(True), True),
    ("single-icon.png", 200, 200, mode_icon(False), True),
    ("success-new2.png", 400, 100, heading("SUCCESS", 400, "#ffffff", "#1a9fbf"), True),
    ("checkbox2.png", 220, 220, checkbox(), True),
    ("reward-new2.png", 420, 130, reward(), True),
    ("challenge-new2.png", 500, 100, heading("CHALLENGE", 500, DEEP_RED, "#e9b84a", 84), True),
    ("sheetTest3.png", 384, 116, progress_sheet(), True),
    ("back_button_normal_yellow.png", 168, 158, back_button(False), True),
    ("back_button_pushed_yellow.png", 168, 158, back_button(True), True),
    ("separator-horizontal.png", 320, 6, separator(), True),
    ("facebookicon2.png", 80, 80, social("facebook"), True),
    ("twittericon2.png", 80, 80, social("twitter"), True),
    ("arrow-upper2.png", 60, 90, arrow_up(), True),
    ("retry_icon.png", 200, 200, retry_icon(), True),
    ("rateit.png", 200, 200, rate_icon(), True),
    ("review-like.png", 100, 100, review_like(), True),
    ("loading-scaled.png", 80, 80, spinner(), True),
    ("logoAndroid.png", 640, 280, logo(), True),
    ("musicCredits.png", 800, 100, music_credits(), True),
    # Launch pictures, landscape, at their device pixel sizes (no @2x: each is one device's size).
    ("Default.png", 480, 320, launch(480, 320), False),
    ("Default@2x.png", 960, 640, launch(960, 640), False),
    ("Default-568h-iphone5.png", 1136, 640, launch(1136, 640), False),
    ("Default-667h-iphone6.png", 1334, 750, launch(1334, 750), False),
    ("Default-736h-iphone6plus.png", 1920, 1080, launch(1920, 1080), False),
    ("Default-Landscape.png", 1024, 768, launch(1024, 768), False),
    ("Default-Landscape@2x.png", 2048, 1536, launch(2048, 1536), False),
]

# The share card's fingers are the tip ends of the play fingers: the same drawing, cropped.
CROPS = [
    ("fingerRightShare4.png", 178, 77, arm(False), "0 0 178 77"),
    ("fingerLeftShare4.png", 178, 77, arm(True), "1424 0 178 77"),
]


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    for name, w, h, body, retina in IMAGES:
        with open(os.path.join(out_dir, name[:-4] + ".svg"), "w") as f:
            f.write(svg(w, h, body))
        lines.append(f"{name} {w} {h} {'2x' if retina else '1x'}")
    for name, w, h, body, view in CROPS:
        with open(os.path.join(out_dir, name[:-4] + ".svg"), "w") as f:
            f.write(svg(w, h, body, view))
        lines.append(f"{name} {w} {h} 2x")
    with open(os.path.join(out_dir, "images.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "svg"))
