// The knowledge graph: what it holds and deleting it.
import { useState } from "react";
import { errorText, graphApi, logFailure } from "../../../api/client";
import { Button, Field, Modal } from "../../../components/ui";
import { Facts, Group, NoticeLine, type Notice } from "../common";
import { useDeletion } from "./deletion";
import { useRead } from "./usePrivacyData";
import { plural } from "./texts";

export function GraphSection() {
  const [graph, setGraph] = useRead(graphApi.counts, "graph-counts", null);
  const [notice, setNotice] = useState<Notice>(null);
  const [{ confirm, busy }, dispatch] = useDeletion<"graph">();

  const deleteGraph = () => {
    dispatch({ type: "started", what: "graph" });
    setNotice(null);
    const before = graph;
    graphApi.purge("all").then(
      (after) => {
        dispatch({ type: "ended" });
        setGraph(after);
        const e = Math.max(0, (before?.entities ?? 0) - (after?.entities ?? 0));
        const f = Math.max(0, (before?.facts ?? 0) - (after?.facts ?? 0));
        setNotice({
          ok: true,
          message:
            e === 0 && f === 0
              ? "Nothing was deleted."
              : `Deleted ${plural(e, "entity", "entities")} and ${plural(f, "fact", "facts")}.`,
        });
      },
      (err) => {
        dispatch({ type: "ended" });
        logFailure("purge-graph", err);
        // A purge cut short (the graph's job cancelled, the program closing) goes on by itself.
        setNotice({
          ok: false,
          message:
            err === "cancelled"
              ? "The deletion stopped before it was done. It goes on by itself at the next chance."
              : errorText(err, String(err)),
        });
      },
    );
  };

  return (
    <>
      <Group title="Knowledge graph">
        <Field
          label="Delete the graph"
          hint={
            graph
              ? `${plural(graph.entities, "entity", "entities")} and ${plural(graph.facts, "fact", "facts")} right now.`
              : "Removes every entity, fact and decision."
          }
        >
          <Button
            disabled={!graph || (graph.entities === 0 && graph.facts === 0) || busy === "graph"}
            onClick={() => dispatch({ type: "asked", what: "graph" })}
          >
            Delete all…
          </Button>
        </Field>
        <Facts
          items={[
            ["Entities", graph ? String(graph.entities) : "—"],
            ["Facts", graph ? String(graph.facts) : "—"],
            ["Derived facts", graph ? String(graph.derived) : "—"],
            ["Passages read", graph ? String(graph.chunks) : "—"],
          ]}
        />
      </Group>
      <NoticeLine notice={notice} />
      <Modal
        open={confirm === "graph"}
        title="Delete the knowledge graph?"
        onClose={() => dispatch({ type: "closed" })}
        onConfirm={deleteGraph}
        confirmLabel={busy === "graph" ? "Deleting…" : "Delete"}
        confirmDisabled={busy === "graph"}
      >
        <p className="type-body">Deletes every entity, fact and review decision.</p>
        <p className="type-body">Recordings, notes and dictations stay.</p>
      </Modal>
    </>
  );
}
