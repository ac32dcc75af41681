// The design kit's hero card and dialogs: one that closes, and one whose owner refuses to close it.
import { useState } from "react";
import { Button, HeroCard, Modal } from "../../components/ui";
import { Kit } from "./Kit";

export function DialogsKit() {
  const [modal, setModal] = useState<"" | "plain" | "stubborn">("");
  return (
    <>
      <Kit caption="Hero card">
        <HeroCard
          headline="Dictate anywhere"
          body="Hold the key, speak, let go."
          actionLabel="Try it"
          onAction={() => undefined}
          onDismiss={() => undefined}
        />
      </Kit>
      <Kit caption="Modal">
        <Button onClick={() => setModal("plain")}>Open a dialog</Button>
        <Button onClick={() => setModal("stubborn")}>Open a dialog that stays</Button>
        <Modal
          open={modal === "plain"}
          title="A sample dialog"
          onClose={() => setModal("")}
          onConfirm={() => setModal("")}
          confirmLabel="Done"
        >
          <p className="type-body">Escape, Cancel or a click on the scrim close it.</p>
        </Modal>
        <Modal
          open={modal === "stubborn"}
          title="A dialog whose owner ignores closing"
          onClose={() => undefined}
          footer={<Button onClick={() => setModal("")}>Really close</Button>}
        >
          <p className="type-body">Escape only asks; this owner says no.</p>
        </Modal>
      </Kit>
    </>
  );
}
