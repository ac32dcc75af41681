// The one channel between a page and the backend. Every message is one JSON envelope:
//   request  {"id": n, "cmd": "<command>", "args": {...}}      a named command
//            {"id": n, "op": "<group>.<operation>", "args": {...}}  a built-in shell operation
//   reply    {"id": n, "ok": true, "value": ...} or {"id": n, "ok": false, "error": "<text>"}
//   event    {"event": "kivo://<topic>", "payload": ...}
// Inside the desktop windows the envelope goes through the web view's script message handler and
// comes back through script evaluation; in browser tests it goes over a WebSocket of the test
// transport, which needs the window's token from the page address.

type Reply = { id: number; ok: boolean; value?: unknown; error?: string };
type EventMessage = { event: string; payload: unknown };
type Incoming = Reply | EventMessage;

interface Channel {
  send(text: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kivo?: { postMessage(text: string): void } } };
  }
}

const pending = new Map<number, { resolve(v: unknown): void; reject(e: string): void }>();
const handlers = new Map<string, Set<(payload: unknown) => void>>();
let nextId = 1;

function receive(message: Incoming) {
  if ("event" in message) {
    for (const h of handlers.get(message.event) ?? []) h(message.payload);
    return;
  }
  const waiting = pending.get(message.id);
  if (!waiting) return;
  pending.delete(message.id);
  if (message.ok) waiting.resolve(message.value ?? null);
  else waiting.reject(typeof message.error === "string" ? message.error : String(message.error));
}

function webviewChannel(): Channel | null {
  const handler = window.webkit?.messageHandlers?.kivo;
  if (!handler) return null;
  window.addEventListener("kivo-ipc", (e) => receive((e as CustomEvent<Incoming>).detail));
  return { send: (text) => handler.postMessage(text) };
}

function socketChannel(label: string): Channel {
  const params = new URLSearchParams(window.location.search);
  const token = params.get("token") ?? "";
  const url = `ws://${window.location.host}/ipc?window=${encodeURIComponent(label)}&token=${encodeURIComponent(token)}`;
  const socket = new WebSocket(url);
  const queue: string[] = [];
  socket.addEventListener("open", () => {
    for (const text of queue.splice(0)) socket.send(text);
  });
  socket.addEventListener("message", (e) => receive(JSON.parse(String(e.data)) as Incoming));
  socket.addEventListener("close", () => {
    for (const [id, waiting] of pending) {
      pending.delete(id);
      waiting.reject("the connection to the backend closed");
    }
  });
  return {
    send(text) {
      if (socket.readyState === WebSocket.OPEN) socket.send(text);
      else if (socket.readyState === WebSocket.CONNECTING) queue.push(text);
      else throw new Error("the connection to the backend is closed");
    },
  };
}

let channel: Channel | null = null;
let windowLabel = "main";
let overSocket = false;

// Called once by each page's entry with its window label.
export function connect(label: string) {
  windowLabel = label;
  const webview = webviewChannel();
  overSocket = !webview;
  channel = webview ?? socketChannel(label);
}

// Where the desktop windows' media player gets the media scheme: WebKit's player loads no custom
// scheme, so the shell serves it on the loopback interface and tells its own pages where, and with
// which token (absent elsewhere).
declare global {
  interface Window {
    __KIVO_MEDIA__?: { origin: string; token: string };
  }
}

// The address a media element plays for a `kivo-media` URL: the desktop shell's media server, or,
// for pages served by the test transport, the transport's own route for it, each with its token.
export function mediaSource(url: string): string {
  if (!channel) connect(windowLabel);
  const prefix = "kivo-media://localhost/";
  if (!url.startsWith(prefix)) return url;
  const served = overSocket
    ? { origin: window.location.origin, token: new URLSearchParams(window.location.search).get("token") ?? "" }
    : window.__KIVO_MEDIA__;
  if (!served) return url;
  const rest = url.slice(prefix.length);
  return `${served.origin}/kivo-media/${rest}${rest.includes("?") ? "&" : "?"}token=${encodeURIComponent(served.token)}`;
}

export function currentWindowLabel() {
  return windowLabel;
}

function request(body: Record<string, unknown>): Promise<unknown> {
  if (!channel) connect(windowLabel);
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      channel!.send(JSON.stringify({ id, ...body }));
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
}

// Calls a named command of the backend; rejects with the backend's error text.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return request({ cmd, args }) as Promise<T>;
}

// Calls a built-in operation of the shell ("window.minimize", "event.listen", ...).
export function shellOp<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return request({ op, args }) as Promise<T>;
}

// Subscribes to a named event; the returned function ends the subscription.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  let set = handlers.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as (payload: unknown) => void;
  set.add(h);
  if (first) await shellOp("event.listen", { event });
  return () => {
    const s = handlers.get(event);
    if (!s) return;
    s.delete(h);
    if (s.size === 0) {
      handlers.delete(event);
      void shellOp("event.unlisten", { event }).catch(() => undefined);
    }
  };
}
