// The settings store: one get_settings in flight shared by every reader, the answers of setters
// published as the whole record, and a failed read that keeps what the store had.
import { beforeEach, expect, test, vi } from "vitest";

type Pending = { cmd: string; args: unknown; resolve(v: unknown): void; reject(e: unknown): void };
const sent: Pending[] = [];
vi.mock("../src/api/transport", () => ({
  invoke: (cmd: string, args: unknown) => new Promise((resolve, reject) => sent.push({ cmd, args, resolve, reject })),
  listen: () => Promise.resolve(() => undefined),
  shellOp: () => Promise.resolve(null),
  mediaSource: (url: string) => url,
}));

const store = await import("../src/api/settingsStore");
const { meetingApi } = await import("../src/api/client");

let notified = 0;
beforeEach(() => {
  sent.length = 0;
  store.publishSettings(null);
  notified = 0;
});
store.subscribeSettings(() => notified++);

test("readers share the read in flight; the answer becomes the snapshot once", async () => {
  const first = store.readSettings();
  const second = store.readSettings();
  const choice = meetingApi.audioChoice();
  expect(sent.map((p) => p.cmd)).toEqual(["get_settings"]);
  const record = { input_device: "usb-mic", meeting: { loopback_device: "speakers" } };
  sent[0].resolve(record);
  expect(await first).toBe(record);
  expect(await second).toBe(record);
  expect(await choice).toEqual({ input_device: "usb-mic", loopback_device: "speakers" });
  expect(store.settingsSnapshot()).toBe(record);
  expect(notified).toBe(1);
  // The read is over: the next one asks the backend again.
  const again = store.readSettings();
  expect(sent.map((p) => p.cmd)).toEqual(["get_settings", "get_settings"]);
  sent[1].resolve(record);
  await again;
});

test("a failed read rejects, keeps the snapshot and lets the next read ask again", async () => {
  const kept = { input_device: null };
  store.publishSettings(kept);
  notified = 0;
  const read = store.readSettings();
  sent[0].reject("the settings could not be read");
  await expect(read).rejects.toBe("the settings could not be read");
  expect(store.settingsSnapshot()).toBe(kept);
  expect(notified).toBe(0);
  const again = store.readSettings();
  expect(sent).toHaveLength(2);
  sent[1].resolve(kept);
  expect(await again).toBe(kept);
});

test("a setter's answer is published whole; the same record again notifies no one", async () => {
  const chosen = meetingApi.setMicrophone("usb-mic");
  expect(sent[0]).toMatchObject({ cmd: "set_microphone", args: { id: "usb-mic" } });
  const record = { input_device: "usb-mic", meeting: { loopback_device: null } };
  sent[0].resolve(record);
  expect(await chosen).toBe("usb-mic");
  expect(store.settingsSnapshot()).toBe(record);
  expect(notified).toBe(1);
  store.publishSettings(record);
  expect(notified).toBe(1);
  const call = meetingApi.setCallAudio("speakers");
  const next = { ...record, meeting: { loopback_device: "speakers" } };
  sent[1].resolve(next);
  expect(await call).toBe("speakers");
  expect(store.settingsSnapshot()).toBe(next);
  expect(notified).toBe(2);
});
