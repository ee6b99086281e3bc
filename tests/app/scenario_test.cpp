/*
 * Checks the two parsers behind a scripted run: parseArgs turns command-line strings into
 * RunOptions, and parseScript turns timed text lines into ScriptLine entries. Both return false
 * and fill err when the input is bad. Everything here works on strings in memory, so the files
 * named in the cases need not exist. The accepted cases show where each value ends up, and the
 * rejected ones fix the limits and the wording of messages.
 */
#include "app/scenario.h"

#include <gtest/gtest.h>

using quillow::parseArgs;
using quillow::parseScript;
using quillow::RunOptions;
using quillow::ScriptLine;

TEST(ScenarioArgs, ReadsEveryFlag) {
    RunOptions o;
    std::string err;
    ASSERT_TRUE(
        parseArgs({"--headless",   "--data-dir", "/tmp/d",       "--settings", "s.json",   "--seed",   "1700000000",
                   "--platform",   "iPhone OS",  "--model",      "iPad",       "--device", "768x1024", "--profile",
                   "p.json",       "--script",   "s.txt",        "--run-ms",   "5000",     "--trace",  "t.jsonl",
                   "--screenshot", "100:a.png",  "--screenshot", "200:b.png"},
                  o, err))
        << err;
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.dataDir, "/tmp/d");
    EXPECT_EQ(o.settingsFile, "s.json");
    EXPECT_EQ(o.seed, 1700000000);
    EXPECT_EQ(o.platform, "iPhone OS");
    EXPECT_EQ(o.model, "iPad");
    // The size is split at the x and kept in the order given; the parser does not sort the two
    // sides.
    EXPECT_EQ(o.deviceA, 768);
    EXPECT_EQ(o.deviceB, 1024);
    EXPECT_EQ(o.profileFile, "p.json");
    EXPECT_EQ(o.scriptFile, "s.txt");
    EXPECT_EQ(o.runMs, 5000);
    EXPECT_EQ(o.traceFile, "t.jsonl");
    // A repeated --screenshot adds to the list instead of replacing the earlier one, and the order
    // of the flags is kept.
    ASSERT_EQ(o.screenshots.size(), 2u);
    EXPECT_EQ(o.screenshots[1].ms, 200);
    EXPECT_EQ(o.screenshots[1].file, "b.png");
}

TEST(ScenarioArgs, RejectsBadFlags) {
    // The faults are a missing value, a value of the wrong form, a value outside its range and an
    // unknown flag. Each row holds one fault, so a rejection can have only that cause.
    const std::vector<std::vector<std::string>> bad = {
        {"--seed"},
        {"--seed", "-4"},
        {"--platform", "Amiga"},
        {"--device", "800"},
        {"--device", "0x3"},
        {"--run-ms", "soon"},
        {"--screenshot", "100"},
        {"--screenshot", "x:a.png"},
        {"--fullscreen"},
        // Past what a run or a recording can hold: a run that never ends, a clock no reader takes.
        {"--run-ms", "1e300"},
        {"--screenshot", "1e300:a.png"},
        {"--seed", "200000000000"},
    };
    for (const auto& args : bad) {
        RunOptions o;
        std::string err;
        EXPECT_FALSE(parseArgs(args, o, err)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(err.empty());
    }
    RunOptions o;
    std::string err;
    // The other side of the range checks: a full day of 86400000 ms (24 × 3600 × 1000) and a seed
    // of 100000000000 must still be accepted, so tightening the limits below these breaks the
    // test.
    EXPECT_TRUE(parseArgs({"--run-ms", "86400000", "--seed", "100000000000"}, o, err)) << err;
}

TEST(ScenarioScript, ParsesEveryLineKind) {
    const std::string text =
        "# a comment\n"
        "\n"
        "300 tap 600 400\n"
        "1000 touch 2 began 100.5 400\n"
        "1016 touch 2 moved 110 400\n"
        "1500 key back up\n"
        "2000 alert Not now, thanks  \n"
        "2500 screenshot shot.png\n"
        "3000 profile box.json\n";
    std::vector<ScriptLine> lines;
    std::string err;
    ASSERT_TRUE(parseScript(text, lines, err)) << err;
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].kind, ScriptLine::Kind::Tap);
    EXPECT_EQ(lines[0].lineNumber, 3);
    EXPECT_EQ(lines[1].touchId, 2);
    EXPECT_EQ(lines[1].phase, "began");
    EXPECT_DOUBLE_EQ(lines[1].x, 100.5);
    // A key line reuses the fields of other kinds: the key's name goes in text and up or down in
    // phase, where a touch keeps began or moved.
    EXPECT_EQ(lines[3].text, "back");
    EXPECT_EQ(lines[3].phase, "up");
    // The two blanks at the end of the script line are trimmed, while the comma and the inner
    // spaces stay.
    EXPECT_EQ(lines[4].text, "Not now, thanks");  // the rest of the line is the label
    EXPECT_EQ(lines[5].text, "shot.png");
    EXPECT_EQ(lines[6].kind, ScriptLine::Kind::Profile);
    EXPECT_DOUBLE_EQ(lines[6].ms, 3000);
}

TEST(ScenarioScript, MalformedLineNamesItsNumberAndFault) {
    // A fault is a fragment that the message must contain, so the wording around it may change
    // freely.
    struct Case {
        const char* line;
        const char* fault;
    };
    // Several rows sit on an edge: an alert followed only by blanks has no label, a time below 0
    // is refused, and touch id 2147483648 is one more than a signed 32-bit integer can hold.
    const Case cases[] = {
        {"soon tap 1 2", "not a number"},
        {"100 jump 1 2", "unknown command \"jump\""},
        {"100 tap 1", "tap needs"},
        {"100 tap 1 two", "tap needs"},
        {"100 touch x began 1 2", "touch id"},
        {"100 touch 1 pressed 1 2", "touch phase"},
        {"100 key back sideways", "key phase"},
        {"100 alert", "alert needs a button label"},
        {"100 alert   ", "alert needs a button label"},
        {"100 screenshot", "needs one file name"},
        {"100", "expected"},
        {"100 profile a.json b.json", "one file"},
        {"-5 tap 1 2", "not a number"},
        {"1e300 tap 1 2", "not a number of milliseconds from 0 to 86400000"},
        {"100 touch 2147483648 began 1 2", "touch id \"2147483648\" is not a whole number from 0 to 2147483647"},
    };
    for (const auto& c : cases) {
        // The list starts with one entry so that a change shows: a parser that added the valid
        // first line before meeting the fault would leave two.
        std::vector<ScriptLine> lines = {ScriptLine{}};
        std::string err;
        EXPECT_FALSE(parseScript(std::string("0 tap 1 1\n# fine\n") + c.line + "\n", lines, err)) << c.line;
        EXPECT_NE(err.find("script line 3: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.fault), std::string::npos) << c.line << " -> " << err;
        EXPECT_EQ(lines.size(), 1u) << "a failed parse leaves the output alone";
    }
}
