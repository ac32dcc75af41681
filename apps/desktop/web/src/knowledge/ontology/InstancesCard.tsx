// The entities of a class, a page at a time, each opening on the graph.
import { useEffect, useState } from "react";
import { graphApi, logFailure, type GraphIds } from "../../api/client";
import type { ClassInstances } from "../../api/commands";
import { Pager } from "../../components/ui";
import { navigate } from "../../frame/useRoute";
import { counted } from "../../lib/format";
import { knowledgeLink } from "../../lib/route";
import { ClassDot } from "./ClassDot";
import type { EntityType } from "./types";

export function InstancesCard({ cls }: { cls: EntityType }) {
  const [page, setPage] = useState(1);
  const [data, setData] = useState<GraphIds<ClassInstances> | null>(null);
  useEffect(() => {
    graphApi.entityInstances(cls.id, page, 12).then(setData, (e) => {
      logFailure("entity-instances", e);
      setData({ entities: [], total: -1 });
    });
  }, [cls.id, page]);
  if (!data || data.total === 0) return null;
  return (
    <section className="k-onto__card" aria-label="Instances">
      <h3 className="type-label">Instances {data.total > 0 ? data.total : ""}</h3>
      {data.entities.map((e) => (
        <button
          key={e.id}
          type="button"
          className="k-tree__item"
          title="Open on the graph"
          onClick={() => navigate(knowledgeLink("graph", { entity: e.id }))}
        >
          <ClassDot color={cls.color} shape={cls.shape} />
          {e.name}
          <span className="type-label k-muted">{counted(e.fact_count, "fact", "facts")}</span>
        </button>
      ))}
      <Pager page={page} per={12} total={Math.max(0, data.total)} onPage={setPage} />
    </section>
  );
}
