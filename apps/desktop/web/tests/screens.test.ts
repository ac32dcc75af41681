import { expect, test, vi } from "vitest";

vi.mock("../src/api/transport", () => ({
  invoke: () => Promise.resolve(null),
  listen: () => Promise.resolve(() => undefined),
  shellOp: () => Promise.resolve(null),
}));

const { countText, deletionFailureText, remainingText, rowLabel, wpmDelta } =
  await import("../src/screens/Dictation/texts");
const { displayText, visibleTerms } = await import("../src/screens/Dictionary/DictionaryScreen");
const { visibleSnippets } = await import("../src/screens/Snippets/SnippetsScreen");
const { displayTitle, wordCount } = await import("../src/screens/Scratchpad/texts");
const { microphoneLine } = await import("../src/screens/Settings/General");
const models = await import("../src/lib/models");

test("dictation row labels, counts, the unlock figure and the speed delta", () => {
  const eighty = "x".repeat(80);
  expect(rowLabel(eighty)).toBe(eighty);
  expect(rowLabel(`${"y".repeat(78)}  z`)).toBe(`${"y".repeat(78)}…`);
  expect(rowLabel("z".repeat(81))).toBe(`${"z".repeat(79)}…`);
  expect([countText(1, false), countText(2, false), countText(1, true), countText(0, true)]).toEqual([
    "1 dictation",
    "2 dictations",
    "1 match",
    "0 matches",
  ]);
  expect([
    remainingText(999),
    remainingText(1500),
    remainingText(2000),
    remainingText(1000),
    remainingText(1950),
  ]).toEqual(["999", "1.5K", "2K", "1K", "2K"]);
  expect(wpmDelta(120, 100)).toEqual({
    text: "+20% vs 30d",
    title: "120 words per minute all time, against 100 over the last thirty days.",
  });
  expect(wpmDelta(90, 100)?.text).toBe("-10% vs 30d");
  expect(wpmDelta(100, 100)?.text).toBe("0% vs 30d");
  expect(wpmDelta(100.5, 200)?.text).toBe("-50% vs 30d");
  expect(wpmDelta(100, 0)).toBeNull();
  expect(wpmDelta(null, 100)).toBeNull();
  expect(wpmDelta(100, null)).toBeNull();
});

test("a refused delete is told as the program's own sentence", () => {
  expect(
    deletionFailureText("the dictation's audio could not be deleted, so the dictation was kept: Read-only file system"),
  ).toBe("The dictation's audio could not be deleted, so the dictation was kept: Read-only file system.");
  expect(deletionFailureText("the dictation could not be deleted: database: disk I/O error.")).toBe(
    "The dictation could not be deleted: database: disk I/O error.",
  );
  expect(deletionFailureText(new Error("the page went away"))).toBe("The dictation could not be deleted.");
});

test("dictionary terms sort, filter by either form and show corrections with an arrow", () => {
  const terms = [
    { id: 1, spoken: "sequel", written: "SQL", correction: true, enabled: true, updated_at: "2024-01-01 10:00:00" },
    { id: 2, spoken: "kivo", written: "Kivo", correction: false, enabled: false, updated_at: "2024-03-01 10:00:00" },
    { id: 3, spoken: "ada", written: "Ada", correction: false, enabled: true, updated_at: "2024-02-01 10:00:00" },
  ];
  expect(displayText(terms[0])).toBe("sequel → SQL");
  expect(displayText(terms[1])).toBe("Kivo");
  expect(visibleTerms(terms, "alphabetical", "").map((t) => t.id)).toEqual([3, 2, 1]);
  expect(visibleTerms(terms, "recent", "").map((t) => t.id)).toEqual([2, 3, 1]);
  expect(visibleTerms(terms, "alphabetical", "  SQ ").map((t) => t.id)).toEqual([1]);
  expect(visibleTerms(terms, "alphabetical", "seq").map((t) => t.id)).toEqual([1]);
});

test("snippets filter by trigger or expansion and sort by change", () => {
  const list = [
    {
      id: 1,
      phrase: "my sign-off",
      expansion: "Thanks — talk tomorrow.",
      enabled: true,
      updated_at: "2024-01-01 10:00:00",
    },
    { id: 2, phrase: "addr", expansion: "1 Main St", enabled: true, updated_at: "2024-05-01 10:00:00" },
    { id: 3, phrase: "zz", expansion: "same time", enabled: true, updated_at: "2024-05-01 10:00:00" },
  ];
  expect(visibleSnippets(list, "trigger", "talk").map((s) => s.id)).toEqual([1]);
  expect(visibleSnippets(list, "trigger", "").map((s) => s.id)).toEqual([1, 2, 3]);
  expect(visibleSnippets(list, "recent", "").map((s) => s.id)).toEqual([3, 2, 1]);
});

test("scratchpad titles and word counts", () => {
  expect([displayTitle("  "), displayTitle(" Plan ")]).toEqual(["Untitled", "Plan"]);
  expect([wordCount(""), wordCount("  \n "), wordCount(" one  two\nthree ")]).toEqual([0, 0, 3]);
});

test("the microphone line", () => {
  const list = [{ id: "a", name: "USB mic", is_default: true }];
  expect(microphoneLine(null, null, false)).toBe("Whichever microphone the system is set to use.");
  expect(microphoneLine("a", list, false)).toBe("USB mic");
  expect(microphoneLine("b", list, false)).toBe("That microphone is not plugged in. Using the system default.");
  expect(microphoneLine("b", null, false)).toBe("Reading the saved microphone…");
  expect(microphoneLine("b", null, true)).toBe("The system would not list the microphones, so this cannot be checked.");
});

test("model sentences, the level meter and the key recorder", () => {
  expect(models.speechModelSentence(null)).toBe("Reading the model directory.");
  expect(models.speechModelSentence({ phase: "failed", message: null } as never)).toBe(
    "The model is installed but would not load.",
  );
  expect(models.speechModelSentence({ phase: "failed", message: "boom" } as never)).toBe("boom");
  expect(models.speechModelSentence({ phase: "odd" } as never)).toBe("Unrecognised state. The log has the detail.");
  expect(models.notesModelSentence({ phase: "installed" })).toMatch(/^Installed\./);
  expect(models.modelLabel("unknown-id")).toBe("unknown-id");
  expect(models.labelsTooLong()).toEqual([]);
  const bars = models.levelBarScales(1, true);
  expect(bars[0]).toBeCloseTo(1, 9);
  expect(bars[13]).toBeCloseTo(0.2311, 4);
  expect(models.levelBarScales(1, false).every((b) => b === 0.08)).toBe(true);
  const key = (code: string, altGraph = false) => ({
    code,
    getModifierState: (k: string) => altGraph && k === "AltGraph",
  });
  expect(models.bindingForKey(key("KeyQ", true))).toEqual({ binding: "right-alt" });
  expect(models.bindingForKey(key("ShiftLeft"))).toEqual({ rejected: "Shift Left cannot be used." });
  expect(models.bindingForKey(key("KeyA"))).toEqual({ rejected: "Key A cannot be used." });
  expect(models.bindingForKey(key("F13"))).toEqual({ binding: "f13" });
});

test("a model status reply that arrives after a newer event does not overwrite it", () => {
  const st = (phase: string, seq?: number) => ({
    phase,
    installed: false,
    loaded: false,
    received: 0,
    total: 1,
    message: null,
    seq,
  });
  // Arrival orders at the page, and what it shows at the end.
  const cases: [ReturnType<typeof st>[], string][] = [
    [[st("missing", 1), st("checking", 2), st("failed", 3)], "failed"],
    [[st("missing", 1), st("failed", 3), st("checking", 2)], "failed"],
    [[st("failed", 3), st("checking", 2), st("downloading", 4)], "downloading"],
    [[st("missing", 1), st("checking")], "checking"],
  ];
  for (const [arrivals, shown] of cases) {
    const last = arrivals.reduce<ReturnType<typeof st> | null>(
      (prev, next) => models.newerSpeechStatus(prev, next) as never,
      null,
    );
    expect(last?.phase, arrivals.map((a) => a.phase).join(" ")).toBe(shown);
  }
});

test("graph job texts, the feed-free hints and the folder report", async () => {
  const { etaText, jobErrorText, jobStatusText } = await import("../src/screens/Settings/System");
  const { meetingKeepHint } = await import("../src/screens/Settings/Privacy");
  const { harvestText } = await import("../src/screens/Settings/Vibe");
  const base = {
    phase: "extracting",
    done: 2,
    total: 5,
    pending_sources: 0,
    waiting_for: null,
    eta_secs: null,
    last_run_at: null,
    last_reasoning_at: null,
    stale_chunks: 0,
    message: null,
  };
  expect(jobStatusText(base)).toBe("Reading part 2 of 5.");
  expect(jobStatusText({ ...base, eta_secs: 600, pending_sources: 3 })).toBe(
    "Reading part 2 of 5. About 10 min left. 3 more waiting.",
  );
  expect(jobStatusText({ ...base, waiting_for: "recording" })).toBe("Paused while a recording runs.");
  expect(jobStatusText({ ...base, phase: "failed" })).toBe("The last run failed.");
  expect(jobStatusText({ ...base, phase: "ready" })).toBe("");
  expect(jobStatusText({ ...base, phase: "rebuilding" })).toBe(
    "Removing the old graph before reading everything again.",
  );
  expect(jobStatusText({ ...base, phase: "deleting" })).toBe("Deleting the graph.");
  expect([etaText(null), etaText(30), etaText(3600), etaText(5400), etaText(7200)]).toEqual([
    "",
    " About a minute left.",
    " About 1 hour left.",
    " About 1.5 hours left.",
    " About 2 hours left.",
  ]);
  expect(["model-missing", "embed-missing", "graph disabled", "busy", "other"].map(jobErrorText)).toEqual([
    "Install the notes model first.",
    "Install the embedding model first.",
    "Switch the graph on first.",
    "A job is already running.",
    "other",
  ]);
  expect(meetingKeepHint("never", "x", "recordings")).toBe("Deleted when the meeting ends.");
  expect(meetingKeepHint("14d", "x", "transcripts")).toBe("Older transcripts are deleted.");
  expect(meetingKeepHint(undefined, "x", "recordings")).toBe("x");
  expect(harvestText({ files: 0, skipped: 0, symbols: 0, truncated: true, millis: 1 })).toBe(
    "No source files there. Check the path is a code project.",
  );
  expect(harvestText({ files: 56, skipped: 0, symbols: 1234, truncated: false, millis: 78 })).toBe(
    "1,234 identifiers from 56 files, in 78 ms.",
  );
  expect(harvestText({ files: 5, skipped: 0, symbols: 9, truncated: true, millis: 3 })).toMatch(
    /Stopped early on this large folder\.$/,
  );
});
