// The Chat screen: saved chats in a rail, the open chat (from the route) with its answer streaming
// in, and a composer with the source filter, the model choice and Send or Stop.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { chatApi, errorText, invokeCommand, logFailure, meetingNotesApi, setNoteFocus, subscribeWhileMounted } from "../../api/client";
import { BarRow } from "../../components/charts";
import { Icon } from "../../components/Icon";
import { Button, IconButton, Modal } from "../../components/ui";
import { navigate } from "../../frame/useRoute";
import {
  ACTIVE_CHAT_PHASES,
  answerBlocks,
  CHAT_GROUPS,
  chatErrorSentence,
  chatGroupLabel,
  chatTitle,
  LONGEST_QUESTION,
  readSummary,
  sourceLabel,
  SOURCES,
  SUGGESTIONS,
  thinkingSentence,
  type ReadItem,
} from "../../lib/chat";
import { formatBytesBinary, joinClasses } from "../../lib/format";
import { notesModelBusy, notesModelLabel, notesModelSentence } from "../../lib/models";
import { openLink, pageLink } from "../../lib/route";
import "./chat.css";

/* eslint-disable @typescript-eslint/no-explicit-any -- the backend's records arrive as untyped JSON and are read field by field */

function Answer({ text }: { text: string }) {
  return (
    <div className="chat-answer selectable">
      {answerBlocks(text).map((b, i) =>
        b.kind === "p" ? (
          <p key={i} className="type-body">
            {b.text}
          </p>
        ) : b.kind === "ul" ? (
          <ul key={i}>
            {b.items.map((it, j) => (
              <li key={j} className="type-body">
                {it}
              </li>
            ))}
          </ul>
        ) : (
          <ol key={i}>
            {b.items.map((it, j) => (
              <li key={j} className="type-body">
                {it}
              </li>
            ))}
          </ol>
        ),
      )}
    </div>
  );
}

function ReadLine({ items }: { items: ReadItem[] }) {
  const shown = items.filter((i) => i.kind !== "overview");
  if (shown.length === 0) return null;
  return (
    <p className="type-body chat-read" title={readSummary(items)}>
      <span className="chat-read__label">Read</span>
      {shown.map((i) => (
        <span key={`${i.kind}-${i.id}`} className="chat-read__item">
          {i.kind === "meeting" ? (
            <>
              <button type="button" className="chat-read__link" onClick={() => navigate(openLink("meeting", i.id))}>
                {i.label}
              </button>
              {i.detail ? ` · ${i.detail}` : ""}
            </>
          ) : i.kind === "note" ? (
            `Note · ${i.label}`
          ) : (
            `Dictation · ${i.label}`
          )}
        </span>
      ))}
    </p>
  );
}

// A menu that opens upwards when its button has less than 200 px below it, and closes on an outside
// press or Escape.
function useMenu() {
  const [open, setOpen] = useState(false);
  const [up, setUp] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const press = (e: MouseEvent) => {
      if (!panel.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: globalThis.KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [open]);
  const toggle = () => {
    const r = button.current?.getBoundingClientRect();
    setUp(!!r && window.innerHeight - r.bottom < 200);
    setOpen((o) => !o);
  };
  return { open, setOpen, up, button, panel, toggle };
}

function SourcePicker({ scope, onChoose }: { scope: string; onChoose: (s: string) => void }) {
  const menu = useMenu();
  const [sub, setSub] = useState(false);
  const items = useRef<Array<HTMLButtonElement | null>>([]);
  useEffect(() => {
    if (!sub) return;
    const at = Math.max(0, SOURCES.findIndex(([v]) => v === scope));
    items.current[at]?.focus();
  }, [sub, scope]);
  useEffect(() => {
    if (!menu.open) setSub(false);
  }, [menu.open]);
  const choose = (v: string) => {
    menu.setOpen(false);
    onChoose(v);
  };
  const subKey = (e: KeyboardEvent, i: number) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = SOURCES.length;
      items.current[(i + (e.key === "ArrowDown" ? 1 : n - 1)) % n]?.focus();
    } else if (e.key === "ArrowLeft") {
      e.preventDefault();
      setSub(false);
    }
  };
  return (
    <div className="chat-menu">
      <button ref={menu.button} type="button" className="chat-round" aria-label="Add" aria-haspopup="menu" aria-expanded={menu.open} onClick={menu.toggle}>
        <Icon name="plus" size={16} />
      </button>
      {scope !== "all" && (
        <span className="chat-pill type-label">
          {sourceLabel(scope)}
          <button type="button" className="chat-pill__clear" aria-label="Search everything" onClick={() => onChoose("all")}>
            <Icon name="close" size={14} />
          </button>
        </span>
      )}
      {menu.open && (
        <div ref={menu.panel} role="menu" aria-label="Add" className={joinClasses("chat-menu__panel", menu.up && "chat-menu__panel--up")}>
          <button type="button" role="menuitem" aria-haspopup="menu" aria-expanded={sub} className="chat-menu__item type-body" onClick={() => setSub(true)} onKeyDown={(e) => e.key === "ArrowRight" && setSub(true)}>
            Source {scope !== "all" && <span className="chat-menu__current">{sourceLabel(scope)}</span>} ›
          </button>
          {sub && (
            <div role="menu" aria-label="Source" className="chat-menu__sub">
              {SOURCES.map(([v, l], i) => (
                <button
                  key={v}
                  ref={(el) => {
                    items.current[i] = el;
                  }}
                  type="button"
                  role="menuitemradio"
                  aria-checked={scope === v}
                  className="chat-menu__item type-body"
                  onClick={() => choose(v)}
                  onKeyDown={(e) => subKey(e, i)}
                >
                  {l}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function ModelPicker({ model, models, onChoose }: { model: any; models: any[]; onChoose: (id: string) => void }) {
  const menu = useMenu();
  return (
    <div className="chat-menu">
      <button ref={menu.button} type="button" className="chat-pill chat-pill--button type-label" aria-haspopup="menu" aria-expanded={menu.open} onClick={menu.toggle}>
        {notesModelLabel(model)} ▾
      </button>
      {menu.open && (
        <div ref={menu.panel} role="menu" aria-label="Model" className={joinClasses("chat-menu__panel chat-menu__panel--end", menu.up && "chat-menu__panel--up")}>
          {models.map((m) => (
            <button
              key={m.id}
              type="button"
              role="menuitemradio"
              aria-checked={m.id === model?.model_id}
              className="chat-menu__item type-body"
              onClick={() => {
                menu.setOpen(false);
                onChoose(m.id);
              }}
            >
              {m.label} <span className="chat-menu__current">{m.installed ? "Installed" : formatBytesBinary(m.bytes)}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function ChatScreen({ open }: { open?: number }) {
  const [chats, setChats] = useState<any[] | null>(null);
  const [chat, setChat] = useState<any>(null);
  const [status, setStatus] = useState<any>(null);
  const [model, setModel] = useState<any>(null);
  const [models, setModels] = useState<any[]>([]);
  const [name, setName] = useState("");
  const [streamed, setStreamed] = useState("");
  const [text, setText] = useState("");
  const [keptScope, setKeptScope] = useState("all");
  const [notice, setNotice] = useState<string | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [renameText, setRenameText] = useState("");
  const [confirming, setConfirming] = useState<any>(null);
  const [copied, setCopied] = useState<number | null>(null);
  const composer = useRef<HTMLTextAreaElement>(null);
  const threadEnd = useRef<HTMLDivElement>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const openRef = useRef(open);
  openRef.current = open;

  const readList = useCallback(() => {
    chatApi.list().then(
      (l) => setChats(Array.isArray(l) ? l : []),
      (e) => {
        logFailure("list-chats", e);
        setChats([]);
      },
    );
  }, []);
  const readChat = useCallback((id: number) => {
    chatApi.get(id).then(
      (c) => {
        if (openRef.current !== id) return;
        if (c === null) navigate(pageLink("chat"));
        else setChat(c);
      },
      (e) => logFailure("get-chat", e),
    );
  }, []);

  useEffect(() => {
    readList();
    Promise.all([chatApi.status(), meetingNotesApi.modelStatus()]).then(
      ([s, m]) => {
        setStatus(s);
        setModel(m);
      },
      (e) => logFailure("chat-status", e),
    );
    invokeCommand<any>("app_info").then(
      (i) => setName(i?.display_name ?? ""),
      () => undefined,
    );
    const stopModel = subscribeWhileMounted("kivo://notes-model", setModel);
    return () => {
      stopModel();
      setNoteFocus(false).catch(() => undefined);
      if (copyTimer.current) clearTimeout(copyTimer.current);
    };
  }, [readList]);

  const modelKey = `${model?.phase}|${model?.model_id}`;
  useEffect(() => {
    meetingNotesApi.models().then(
      (l) => setModels(Array.isArray(l) ? l : []),
      (e) => logFailure("language-models", e),
    );
  }, [modelKey]);

  // The route is the truth for the open chat.
  useEffect(() => {
    setStreamed("");
    setNotice(null);
    setRenaming(false);
    if (open === undefined) setChat(null);
    else readChat(open);
  }, [open, readChat]);

  useEffect(
    () =>
      subscribeWhileMounted<any>("kivo://chat", (p) => {
        setStatus(p);
        if (open === undefined || p.chat_id !== open) return;
        if (p.phase === "answering") setStreamed((s) => s + (p.delta ?? ""));
        else if (p.phase === "queued") setStreamed("");
        else if (["done", "failed", "cancelled"].includes(p.phase)) {
          chatApi.get(open).then(
            (c) => {
              if (c === null) navigate(pageLink("chat"));
              else setChat(c);
              setStreamed("");
            },
            (e) => logFailure("get-chat", e),
          );
          readList();
        }
      }),
    [open, readList],
  );

  const messages: any[] = chat?.messages ?? [];
  const thisActive = !!chat && status?.chat_id === chat.id && ACTIVE_CHAT_PHASES.has(status?.phase);
  const otherActive = !!status && ACTIVE_CHAT_PHASES.has(status.phase) && !thisActive;
  useEffect(() => {
    threadEnd.current?.scrollIntoView({ block: "end" });
  }, [messages.length, streamed, status?.phase]);

  const scope = chat?.scope ?? keptScope;
  const installed = !!model?.installed;

  const sendTo = (id: number, question: string) => {
    setNotice(null);
    setText("");
    setChat((c: any) => (c && c.id === id ? { ...c, messages: [...(c.messages ?? []), { id: -Date.now(), role: "user", text: question, status: "done", read: [] }] } : c));
    chatApi.send(id, question).then(
      (s) => {
        setStatus(s);
        readList();
      },
      (e) => {
        logFailure("send-chat-message", e);
        setNotice(chatErrorSentence(e));
        setText(question);
        readChat(id);
      },
    );
  };

  const send = (raw: string) => {
    const question = raw.trim();
    if (!question) return;
    if (chat) return sendTo(chat.id, question);
    chatApi.create([]).then(
      async (c: any) => {
        let created = c;
        if (keptScope !== "all") {
          await chatApi.setScope(c.id, keptScope).catch(() => undefined);
          created = { ...c, scope: keptScope };
        }
        openRef.current = created.id;
        setChat({ ...created, messages: created.messages ?? [] });
        navigate(openLink("chat", created.id));
        readList();
        sendTo(created.id, question);
      },
      (e) => {
        logFailure("create-chat", e);
        setNotice("The chat could not be created.");
      },
    );
  };

  const chooseScope = (s: string) => {
    composer.current?.focus();
    if (!chat) return setKeptScope(s);
    setChat({ ...chat, scope: s });
    chatApi.setScope(chat.id, s).then(readList, (e) => logFailure("set-chat-scope", e));
  };

  const chooseModel = (id: string) => {
    if (id === model?.model_id) return;
    meetingNotesApi.setModel(id).then(
      (m) => {
        setModel(m);
        setNotice(null);
      },
      (e) => setNotice(e === "busy" ? "Wait for the current answer or download, then switch." : "The model could not be switched."),
    );
  };

  const finishRename = () => {
    setRenaming(false);
    const t = renameText.trim();
    if (!chat || !t || t === chat.title) return;
    chatApi.rename(chat.id, t).then(
      () => {
        setChat((c: any) => (c ? { ...c, title: t } : c));
        readList();
      },
      (e) => logFailure("rename-chat", e),
    );
  };

  const last = messages[messages.length - 1];
  const offerAgain = !!chat && !thisActive && !otherActive && !!last && (last.role === "user" || last.status !== "done");
  const welcome = !chat || (messages.length === 0 && !streamed && !thisActive);

  const composerBox: ReactNode = (
    <div className="chat-composer">
      {installed ? (
        <>
          <textarea
            ref={composer}
            className="chat-composer__input text-area selectable"
            placeholder="Ask about your meetings, dictations and notes"
            aria-label="Your question"
            maxLength={LONGEST_QUESTION}
            rows={Math.min(6, Math.max(1, text.split("\n").length))}
            autoFocus={!chat}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onFocus={() => setNoteFocus(true).catch(() => undefined)}
            onBlur={() => setNoteFocus(false).catch(() => undefined)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                if (!thisActive && !otherActive) send(text);
              }
            }}
          />
          <div className="chat-composer__bar">
            <SourcePicker scope={scope} onChoose={chooseScope} />
            <span className="chat-composer__spacer" />
            {offerAgain && (
              <Button
                size="small"
                variant="ghost"
                onClick={() =>
                  chatApi.answer(chat.id).then(setStatus, (e) => {
                    logFailure("answer-chat", e);
                    setNotice(chatErrorSentence(e));
                  })
                }
              >
                Answer again
              </Button>
            )}
            <ModelPicker model={model} models={models} onChoose={chooseModel} />
            {thisActive ? (
              <IconButton icon="stop" label="Stop" className="chat-send" onClick={() => chatApi.cancel(chat.id).then(setStatus, (e) => logFailure("cancel-chat", e))} />
            ) : (
              <IconButton icon="arrow-up" label="Send" className="chat-send" disabled={otherActive || text.trim() === ""} onClick={() => send(text)} />
            )}
          </div>
        </>
      ) : (
        <div className="chat-composer__install">
          {model && notesModelBusy(model) ? (
            <>
              <BarRow value={model.total > 0 ? model.received / model.total : 0} count={`${formatBytesBinary(model.received)} of ${formatBytesBinary(model.total)}`} />
              <Button size="small" onClick={() => meetingNotesApi.cancelModelInstall().then(setModel, (e) => logFailure("notes-cancel-install", e))}>
                Cancel
              </Button>
            </>
          ) : (
            <>
              {/* A download that failed says why, in place of the plain offer. */}
              <span className="type-body" role={model?.phase === "failed" ? "alert" : undefined}>
                {model?.phase === "failed" ? notesModelSentence(model) : `${notesModelLabel(model)} is not installed.`}
              </span>
              <Button
                size="small"
                variant="primary"
                onClick={() => {
                  setNotice(null);
                  meetingNotesApi.installModel().then(setModel, (e) => {
                    logFailure("notes-install", e);
                    setNotice(errorText(e, "The download did not start."));
                  });
                }}
              >
                {model?.phase === "failed" ? "Try again" : `Download ${formatBytesBinary(model?.total ?? 0)}`}
              </Button>
            </>
          )}
          <ModelPicker model={model} models={models} onChoose={chooseModel} />
        </div>
      )}
      {notice && (
        <p role="status" className="type-body chat-composer__notice">
          {notice}
        </p>
      )}
    </div>
  );

  const groups = CHAT_GROUPS.map((g) => ({ g, list: (chats ?? []).filter((c) => chatGroupLabel(c.updated_at) === g) })).filter((x) => x.list.length > 0);

  return (
    <div className="chat">
      <nav className="chat-rail" aria-label="Chats">
        <Button variant="ghost" className="chat-rail__new" onClick={() => navigate(pageLink("chat"))}>
          <Icon name="plus" size={16} /> New chat
        </Button>
        {groups.map(({ g, list }) => (
          <section key={g} className="chat-rail__group">
            <h2 className="type-micro chat-rail__heading">{g}</h2>
            {list.map((c) => (
              <div key={c.id} className={joinClasses("chat-rail__row", c.id === open && "chat-rail__row--open")}>
                <button type="button" className="chat-rail__open type-body" aria-current={c.id === open ? "page" : undefined} onClick={() => navigate(openLink("chat", c.id))}>
                  {chatTitle(c.title)}
                </button>
                <button type="button" className="chat-rail__delete" aria-label={`Delete ${chatTitle(c.title)}`} title="Delete" onClick={() => setConfirming(c)}>
                  <Icon name="trash" size={16} />
                </button>
              </div>
            ))}
          </section>
        ))}
      </nav>
      <div className="chat-main">
        {welcome ? (
          <div className="chat-welcome">
            <h1 className="type-display">{name ? `What do you want to know, ${name}?` : "What do you want to know?"}</h1>
            {composerBox}
            {installed && (
              <div className="chat-welcome__suggestions">
                {SUGGESTIONS.map((s) => (
                  <button key={s} type="button" className="chat-suggestion type-body" disabled={otherActive} onClick={() => send(s)}>
                    {s}
                  </button>
                ))}
              </div>
            )}
          </div>
        ) : (
          <>
            <header className="chat-head">
              {renaming ? (
                <input
                  className="text-input chat-head__rename"
                  aria-label="Chat title"
                  autoFocus
                  value={renameText}
                  onChange={(e) => setRenameText(e.target.value)}
                  onBlur={finishRename}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") finishRename();
                    else if (e.key === "Escape") setRenaming(false);
                  }}
                />
              ) : (
                <button
                  type="button"
                  className="chat-head__title type-subhead"
                  title="Rename"
                  onClick={() => {
                    setRenameText(chat.title ?? "");
                    setRenaming(true);
                  }}
                >
                  {chatTitle(chat.title)}
                </button>
              )}
            </header>
            <div className="chat-thread">
              {messages.map((m) =>
                m.role === "user" ? (
                  <div key={m.id} className="chat-msg chat-msg--user type-body selectable">
                    {m.text}
                  </div>
                ) : (
                  <div key={m.id} className="chat-msg chat-msg--assistant">
                    {m.status === "failed" ? <p className="type-body chat-msg__failed">{m.text}</p> : <Answer text={m.text} />}
                    {m.status === "cancelled" && <span className="type-micro chat-msg__stopped">Stopped</span>}
                    <div className="chat-msg__foot">
                      <ReadLine items={m.read ?? []} />
                      {m.status !== "failed" && m.text && (
                        <Button
                          size="small"
                          variant="ghost"
                          onClick={() =>
                            navigator.clipboard.writeText(m.text).then(
                              () => {
                                setCopied(m.id);
                                if (copyTimer.current) clearTimeout(copyTimer.current);
                                copyTimer.current = setTimeout(() => setCopied(null), 2000);
                              },
                              (e) => logFailure("copy-answer", e),
                            )
                          }
                        >
                          {copied === m.id ? "Copied" : "Copy"}
                        </Button>
                      )}
                    </div>
                  </div>
                ),
              )}
              {thisActive && (
                <div className="chat-msg chat-msg--assistant" aria-live="polite">
                  {streamed ? (
                    <div className="chat-streaming">
                      <Answer text={streamed} />
                      <span className="chat-caret" aria-hidden="true" />
                    </div>
                  ) : (
                    <p className="type-body chat-thinking">
                      <span className="chat-thinking__dot" aria-hidden="true" />
                      {thinkingSentence(status)}
                    </p>
                  )}
                </div>
              )}
              <div ref={threadEnd} />
            </div>
            {composerBox}
          </>
        )}
      </div>
      <Modal
        open={confirming !== null}
        title="Delete this chat?"
        confirmLabel="Delete"
        onClose={() => setConfirming(null)}
        onConfirm={() => {
          const c = confirming;
          setConfirming(null);
          chatApi.remove(c.id).then(
            () => {
              if (c.id === open) navigate(pageLink("chat"));
              readList();
            },
            (e) => logFailure("delete-chat", e),
          );
        }}
      >
        <p className="type-body">“{chatTitle(confirming?.title)}”</p>
      </Modal>
    </div>
  );
}
