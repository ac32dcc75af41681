import { beforeEach, expect, test, vi } from "vitest";

const sent: Array<{ cmd: string; args: unknown }> = [];
let answer: unknown = null;
let throwing: unknown = undefined;
vi.mock("../src/api/transport", () => ({
  invoke: (cmd: string, args: unknown) => {
    if (throwing !== undefined) throw throwing;
    sent.push({ cmd, args });
    return Promise.resolve(answer);
  },
  listen: () => Promise.resolve(() => undefined),
  shellOp: () => Promise.resolve(null),
  mediaSource: (url: string) => url,
}));

const client = await import("../src/api/client");

beforeEach(() => {
  sent.length = 0;
  answer = null;
  throwing = undefined;
});

test("graph ids go out as numbers and come back as texts", async () => {
  answer = {
    id: 42,
    type_id: 7,
    parents: [3, 4],
    count: 5,
    facts: [{ source: 1, target: 2, weight: 3, premises: [9, "x"] }],
  };
  const r = await client.graphApi.entityDetail("42");
  expect(sent).toEqual([{ cmd: "graph_entity_detail", args: { entity: 42 } }]);
  expect(r).toEqual({
    id: "42",
    type_id: "7",
    parents: ["3", "4"],
    count: 5,
    facts: [{ source: "1", target: "2", weight: 3, premises: ["9", "x"] }],
  });
});

test("absent optional arguments are sent as null, never omitted", async () => {
  await client.meetingApi.list();
  await client.graphApi.overview();
  await client.listHistory();
  await client.listNotes(undefined, 5);
  await client.createNote();
  await client.graphApi.updateEntity("3", null, "Ada");
  expect(sent).toEqual([
    { cmd: "list_meetings", args: { before: null, limit: null } },
    { cmd: "graph_overview", args: { limit: null, at: null, sources: false } },
    { cmd: "list_history", args: { query: "", before: null, limit: null } },
    { cmd: "list_notes", args: { query: "", limit: 5 } },
    { cmd: "create_note", args: { title: null } },
    { cmd: "graph_update_entity", args: { entity: 3, type: null, name: "Ada" } },
  ]);
});

test("the audio wrappers answer the part of the settings they name", async () => {
  answer = { input_device: "mic-2", meeting: { loopback_device: "out-1" } };
  expect(await client.meetingApi.audioChoice()).toEqual({ input_device: "mic-2", loopback_device: "out-1" });
  expect(await client.meetingApi.setCallAudio("out-1")).toBe("out-1");
  expect(sent[1]).toEqual({ cmd: "set_call_audio", args: { device: "out-1" } });
  answer = "ignored";
  expect(await client.addSnippet("brb", "be right back")).toBeUndefined();
});

test("a synchronous throw becomes a rejection with an error object", async () => {
  throwing = "the shell is gone";
  const p = client.invokeCommand("app_info");
  await expect(p).rejects.toBeInstanceOf(Error);
  await expect(p).rejects.toThrow("the shell is gone");
  const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
  client.logFailure("open-external", "boom");
  expect(warn).toHaveBeenCalledWith("open-external failed", "boom");
  expect(client.errorText("no such note", "fallback")).toBe("no such note");
  expect(client.errorText(new Error("x"), "fallback")).toBe("fallback");
});
