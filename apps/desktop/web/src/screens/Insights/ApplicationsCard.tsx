// The applications card of the usage tab: the words and dictations of each application, with the
// category it counts under, which the person may change or reset.
import type { UsageInsights } from "../../api/commands";
import { Button, Card, Select } from "../../components/ui";
import { categoryLabel, CHOOSABLE_CATEGORIES, grouped, plural } from "../../lib/insights";

export function ApplicationsCard({
  apps,
  busy,
  assign,
}: {
  apps: UsageInsights["apps"];
  busy: string | null;
  assign: (app: string, category: string | null) => void;
}) {
  return (
    <Card title="Applications" meta={plural(apps.length, "application", "applications")}>
      {apps.length === 0 ? (
        <p className="type-body">Nothing stored yet.</p>
      ) : (
        <ul className="insights-apps">
          {apps.map((a) => (
            <li key={a.app ?? "(none)"} className="insights-apps__row">
              <span className="type-label insights-apps__name" title={a.app ?? "Not identified"}>
                {a.app ?? "Not identified"}
              </span>
              <span className="type-body tabular">
                {grouped(a.words)} {a.words === 1 ? "word" : "words"}
              </span>
              <span className="type-body tabular">{grouped(a.dictations)}</span>
              {a.app === null ? (
                <span className="type-body">{categoryLabel(a.category)}</span>
              ) : (
                <span className="insights-apps__choice">
                  <Select
                    aria-label={`Category for ${a.app}`}
                    value={a.category}
                    disabled={busy === a.app}
                    onChange={(e) => assign(a.app ?? "", e.target.value)}
                  >
                    {CHOOSABLE_CATEGORIES.map(([v, l]) => (
                      <option key={v} value={v}>
                        {l}
                      </option>
                    ))}
                  </Select>
                  {a.overridden && (
                    <Button
                      size="small"
                      variant="ghost"
                      disabled={busy === a.app}
                      onClick={() => assign(a.app ?? "", null)}
                    >
                      Reset
                    </Button>
                  )}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
