// Chats: deleting every chat. Its outcome is told on the pane's first notice line.
import { chatApi, logFailure } from "../../../api/client";
import { Button, Field, Modal } from "../../../components/ui";
import { Group, type Notice } from "../common";
import { useDeletion } from "./deletion";
import { useRead } from "./usePrivacyData";
import { plural } from "./texts";

export function ChatsSection({ setNotice }: { setNotice: (n: Notice) => void }) {
  const [chats, , readChats] = useRead(chatApi.count, "chat-count", null);
  const [{ confirm, busy }, dispatch] = useDeletion<"chats">();

  const deleteChats = () => {
    dispatch({ type: "started", what: "chats" });
    chatApi.removeAll().then(
      (n) => {
        dispatch({ type: "ended" });
        setNotice({
          ok: true,
          message:
            n > 0
              ? `Deleted ${plural(n, "chat", "chats")}. The material they read is untouched.`
              : "There were no chats to delete.",
        });
        readChats();
      },
      (e) => {
        dispatch({ type: "stopped" });
        logFailure("delete-all-chats", e);
        setNotice({ ok: false, message: "The chats could not be deleted." });
      },
    );
  };

  return (
    <>
      <Group title="Chats">
        <Field
          label="Delete all chats"
          hint={chats === null ? "Removes every chat and its answers." : `${chats} stored right now.`}
        >
          <Button
            disabled={chats === null || chats === 0 || busy === "chats"}
            onClick={() => dispatch({ type: "asked", what: "chats" })}
          >
            Delete all…
          </Button>
        </Field>
      </Group>
      <Modal
        open={confirm === "chats"}
        title="Delete every chat?"
        onClose={() => dispatch({ type: "closed" })}
        onConfirm={deleteChats}
        confirmLabel={busy === "chats" ? "Deleting…" : "Delete all chats"}
        confirmDisabled={busy === "chats"}
      >
        <p className="type-body">
          {chats === null
            ? "Deletes every chat and its answers."
            : `Deletes all ${plural(chats, "chat", "chats")} and their answers.`}
        </p>
        <p className="type-body">This cannot be undone. Dictations, meetings and notes stay.</p>
      </Modal>
    </>
  );
}
