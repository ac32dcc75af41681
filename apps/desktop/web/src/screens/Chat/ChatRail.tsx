// The rail of saved chats, grouped by when they last changed, each with its delete button.
import { useState } from "react";
import { chatApi, logFailure } from "../../api/client";
import type { ChatListItem } from "../../api/commands";
import { Icon } from "../../components/Icon";
import { Button, Modal } from "../../components/ui";
import { navigate } from "../../frame/useRoute";
import { CHAT_GROUPS, chatGroupLabel, chatTitle } from "../../lib/chat";
import { joinClasses } from "../../lib/format";
import { openLink, pageLink } from "../../lib/route";

export function ChatRail({
  chats,
  failed = false,
  open,
  readList,
}: {
  chats: ChatListItem[] | null;
  /** The saved chats could not be listed: said so, never shown as an empty rail. */
  failed?: boolean;
  open?: number;
  readList: () => void;
}) {
  const [confirming, setConfirming] = useState<ChatListItem | null>(null);
  const groups = CHAT_GROUPS.map((g) => ({
    g,
    list: (chats ?? []).filter((c) => chatGroupLabel(c.updated_at) === g),
  })).filter((x) => x.list.length > 0);
  return (
    <>
      <nav className="chat-rail" aria-label="Chats">
        <Button variant="ghost" className="chat-rail__new" onClick={() => navigate(pageLink("chat"))}>
          <Icon name="plus" size={16} /> New chat
        </Button>
        {failed && (
          <div className="chat-rail__group">
            <p className="type-body">Your chats could not be read.</p>
            <Button size="small" onClick={readList}>
              Try again
            </Button>
          </div>
        )}
        {groups.map(({ g, list }) => (
          <section key={g} className="chat-rail__group">
            <h2 className="type-micro chat-rail__heading">{g}</h2>
            {list.map((c) => (
              <div key={c.id} className={joinClasses("chat-rail__row", c.id === open && "chat-rail__row--open")}>
                <button
                  type="button"
                  className="chat-rail__open type-body"
                  aria-current={c.id === open ? "page" : undefined}
                  onClick={() => navigate(openLink("chat", c.id))}
                >
                  {chatTitle(c.title)}
                </button>
                <button
                  type="button"
                  className="chat-rail__delete"
                  aria-label={`Delete ${chatTitle(c.title)}`}
                  title="Delete"
                  onClick={() => setConfirming(c)}
                >
                  <Icon name="trash" size={16} />
                </button>
              </div>
            ))}
          </section>
        ))}
      </nav>
      <Modal
        open={confirming !== null}
        title="Delete this chat?"
        confirmLabel="Delete"
        onClose={() => setConfirming(null)}
        onConfirm={() => {
          const c = confirming;
          setConfirming(null);
          if (!c) return;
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
    </>
  );
}
