// The headless input script (DUSTREL_INPUT_SCRIPT): Host_LoadInputScript over the whole file,
// its events counted, a frame and a log line noted, and the events due taken.
#include <string>

#include "fuzz_support.h"
#include "host/host_window.h"

// Feeds whole script files to the input script loader and then plays the part of the running
// program. After a load that succeeds, one frame and one log line are noted, so events that wait
// for a frame or a text have something to meet. The message queue is then drained and the events
// still pending are counted. The seeds cover the verbs, the ways to say when an event is due, and
// malformed lines. The noted log line repeats texts from the seeds, so the two should be changed
// together.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    seeds.Add("every-verb", std::string("# a walk\n"
                                        "100 keydown 0x48\n"
                                        "400 keyup 0x48\n"
                                        "500 keydown 0x1D ext\n"
                                        "510 keyup 0x1D ext\n"
                                        "600 char 65\n"
                                        "700 mouse 320 -240\n"
                                        "800 lbutton down\n"
                                        "810 lbutton up\n"
                                        "820 rbutton down\n"
                                        "830 rbutton up\n"
                                        "900 activate\n"
                                        "910 deactivate\n"
                                        "920 minimise\n"
                                        "930 restore\n"
                                        "940 paint   # and a comment\n"
                                        "5000 close\n"));
    // Mixes the three ways of timing: a plain time, a frame and a text to wait for. The quoted #
    // must stay part of its text, while the later one on the same line opens a comment.
    seeds.Add("every-key", std::string("0 keydown 0x1C\n"
                                       "frame 3 keydown 0x48 ext\n"
                                       "frame 0x10 keyup 0x48 ext\n"
                                       "after \"LOADING LEVEL\" 500 keydown 29\n"
                                       "after \"LOADING LEVEL\" frame 2 keyup 29\n"
                                       "after \"a # in the text\" 0 paint # a comment\n"
                                       "after   \"spaced\"   frame   1   close\n"
                                       "frame 1 1500 keyup 0x1C\n"
                                       "after \"LOADING\" frame 2 250 char 65\n"));
    // Broken or borderline timing: missing numbers, an empty or unclosed text, no space after the
    // closing quote. 2147483647 and 0x80000000 are neighbours on either side of the signed 32-bit
    // limit.
    seeds.Add("keys-refused", std::string("frame\nframe -1 close\nframe 0x80000000 close\n"
                                          "after\nafter \"\" 1 close\nafter \"open 1 close\n"
                                          "after \"x\"1 close\nafter x 1 close\n"
                                          "after \"x\" frame close\n\"x\" 1 close\n"
                                          "0x80000000 close\n2147483647 close\n"
                                          "frame 1 -1 close\nafter \"x\"\n"
                                          "frame 1\nafter \"x\" keydown 1\n"
                                          "frame 2 after \"x\" 1 close\n"
                                          "frame 1 0x80000000 close\n"));
    // Chains of texts, with four in one line and five in the next, then a missing space between
    // two and an `after` with no text.
    seeds.Add("several-texts",
              std::string("after \"LOADING\" after \"spaced\" 10 keydown 1\n"
                          "after \"a\" after \"b\" after \"c\" after \"d\" frame 1 close\n"
                          "after \"a\" after \"b\" after \"c\" after \"d\" after \"e\" 1 close\n"
                          "after \"a\"after \"b\" 1 close\nafter \"a\" after 1 close\n"));
    seeds.Add("out-of-order", std::string("3000 close\n10 keydown 1\n10 keyup 1\n0 paint\n"));
    seeds.Add("refused", std::string("-5 close\n100 keydown 128\n100 keydown 1 far\n100 char 256\n"
                                     "100 mouse 100001 0\n100 lbutton sideways\n100 jump\n"
                                     "x close\n100 close extra words here\n"));
    // The times are a third of the 32-bit range apart: 0x55555555 three times over is 0xFFFFFFFF.
    // The last number does not fit even in 64 bits.
    seeds.Add("times-round-the-clock",
              std::string("0 keydown 2\n0x55555555 keydown 3\n0xAAAAAAAA keydown 4\n"
                          "0xFFFFFFFF keyup 2\n99999999999999999999 close\n"));
    // A line of over 300 characters, then a good one, then 600 blanks with no newline, so a reader
    // with a fixed line buffer has to cope at both places.
    seeds.Add("long-line", std::string(300, '7') + " close\n10 paint\n" + std::string(600, ' '));
    seeds.Add("no-newline-at-end", std::string("10 paint\r\n20 close"));
    // Built in pieces because a string made from a literal ends at its first zero byte. The zero
    // lands at index 9, the first byte of the second line.
    FuzzBytes nul;
    for (char c : std::string("10 paint\n")) nul.push_back(uint8_t(c));
    nul.push_back(0);
    for (char c : std::string(" close\n20 close\n")) nul.push_back(uint8_t(c));
    seeds.Add("nul-inside", nul);
    seeds.Add("empty", FuzzBytes{});
}

// Nothing is checked here beyond the load's result: a finding is a crash, a hang or a report from
// the tools the target runs under.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Fuzz_WriteFile("input.txt", data, size);
    // No window: the events are addressed to none, as for a window already gone.
    if (!Host_LoadInputScript(nullptr, path.c_str())) return 0;
    // The frame is noted before the log line, so an event asking for a text and then a frame sees
    // them in that order.
    Host_NoteScriptFrame();
    Host_NoteLogLine("(S) LOADING LEVEL: a # in the text, spaced\n");
    HostMessage m{};
    // Takes messages until none is due. The guard ends the loop after 4096, so a queue that never
    // empties cannot hang the run.
    for (int guard = 0; guard < 4096 && Host_PeekMessage(&m); ++guard)
    {
    }
    // The volatile store keeps the count from being dropped as an unused result.
    volatile uint32_t pending = Host_PendingScriptEvents();
    (void)pending;
    return 0;
}
