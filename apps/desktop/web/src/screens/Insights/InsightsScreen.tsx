// The Insights screen: usage, the voice profile, meetings and the knowledge views, one tab each,
// with the tab kept in the route.
import { useEffect, useState } from "react";
import { invokeCommand, logFailure, setAppCategory, usageInsights } from "../../api/client";
import type { UsageInsights, VoiceProfile, VoiceSuggestion } from "../../api/commands";
import { BarRow, StreakHeatmap } from "../../components/charts";
import { Button, Card, EmptyState, Gauge, Select, StatTile, Tabs } from "../../components/ui";
import { KnowledgePane, KnowledgeViewControl } from "../../frame/KnowledgePane";
import { navigate } from "../../frame/useRoute";
import { heatmapDate } from "../../lib/charts";
import {
  categoryLabel,
  CHOOSABLE_CATEGORIES,
  classLabel,
  grouped,
  plural,
  retentionNote,
  signalLabel,
  speedGauge,
} from "../../lib/insights";
import { insightsLink, type Route } from "../../lib/route";
import { MeetingsTab, DateRangePicker, useMeetingRange } from "./MeetingsTab";
import "./insights.css";
import { Icon } from "../../components/Icon";
import { formatMonth } from "../../lib/format";

const TABS = [
  { value: "usage", label: "Your usage" },
  { value: "voice", label: "Your voice" },
  { value: "meetings", label: "Your meetings" },
  { value: "knowledge", label: "Your knowledge" },
];

const CATEGORY_ICONS: Record<string, string> = {
  code: "M8 8l-4 4 4 4 M16 8l4 4-4 4",
  "ai-chat": "M4 5h16v11H9l-5 4z M12 8v5 M9.5 10.5h5",
  terminal: "M3 5h18v14H3z M7 10l3 2-3 2 M12 15h5",
  chat: "M3 5h12v8H7l-4 3z M9 16v1h8l4 3V9h-3",
  mail: "M3 6h18v12H3z M3 6l9 7 9-7",
  docs: "M6 3h9l4 4v14H6z M15 3v4h4",
  browser: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z M3 12h18 M12 3c3 3 3 15 0 18 M12 3c-3 3-3 15 0 18",
  other: "M8 9a3 3 0 1 0 0 6c2 0 3-1.5 4-3s2-3 4-3a3 3 0 1 1 0 6c-2 0-3-1.5-4-3s-2-3-4-3z",
  unidentified: "M3 5h18v14H3z M10 10a2 2 0 1 1 2.5 1.9c-.4.2-.5.5-.5 1v.3 M12 16v.01",
};

function CategoryIcon({ category }: { category: string }) {
  const d = CATEGORY_ICONS[category] ?? CATEGORY_ICONS.other;
  return (
    <svg
      width={16}
      height={16}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={d} />
    </svg>
  );
}

const monthYear = formatMonth;

function UsageTab() {
  const [record, setRecord] = useState<UsageInsights | null>(null);
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    usageInsights().then(
      (r) => {
        if (!live) return;
        setRecord(r);
        setFailed(false);
      },
      (e) => {
        logFailure("insights", e);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  const assign = (app: string, category: string | null) => {
    setBusy(app);
    setAppCategory(app, category)
      .then(
        (r) => {
          setRecord(r);
          setFailed(false);
        },
        (e) => logFailure("set-app-category", e),
      )
      .finally(() => setBusy(null));
  };
  if (failed) return <EmptyState headline="Your usage could not be read" description="Try again in a moment." />;
  if (!record) return <p className="type-body insights__waiting">Counting…</p>;
  if (record.dictations === 0)
    return (
      <EmptyState
        icon="chart"
        headline="Nothing to chart yet"
        description="Hold your push-to-talk key and say something."
      />
    );
  const gauge = speedGauge(record.wpm, record.wpm_trailing_30d);
  const categories = record.categories;
  const most = Math.max(0, ...categories.map((c) => c.words));
  const used = categories.filter((c) => c.dictations > 0).length;
  const apps = record.apps;
  const note = retentionNote(record.retention, record.stored_dictations, record.dictations);
  return (
    <div className="insights-usage">
      <div className="insights-grid">
        <StatTile
          value={record.wpm === null ? "—" : grouped(record.wpm)}
          label={
            <>
              words per minute{" "}
              <span title="Words divided by the time you held the key." className="insights-hint">
                <Icon name="info" size={14} />
              </span>
            </>
          }
        >
          {gauge ? (
            <>
              <Gauge
                value={gauge.value}
                caption="Last 30 days"
                label={grouped(record.wpm_trailing_30d ?? 0)}
                valueText={`${grouped(record.wpm_trailing_30d ?? 0)} words per minute over the last thirty days, against ${grouped(record.wpm ?? 0)} all time`}
              />
              {gauge.note && <p className="type-body insights__note">{gauge.note}</p>}
            </>
          ) : (
            <Gauge
              value={0}
              caption="Last 30 days"
              label="—"
              valueText="No timed dictations in the last thirty days"
              className="gauge--disabled"
            />
          )}
        </StatTile>
        <StatTile value={grouped(record.words)} label="total words dictated">
          <p className="type-body insights__note">
            {record.first_day ? `Since ${monthYear(record.first_day)}` : "Since you installed Kivo"}
          </p>
        </StatTile>
        <StatTile value={grouped(record.dictations)} label="dictations" className="insights-span2">
          <p className="type-body insights__note">across {plural(record.active_days, "day", "days")}</p>
        </StatTile>
        <Card title="Where you dictate" meta={`Categories used | ${used}`} className="insights-span2">
          {categories.map((c) => (
            <BarRow
              key={c.category}
              icon={<CategoryIcon category={c.category} />}
              value={record.stored_words > 0 ? c.words / record.stored_words : 0}
              count={`${grouped(c.words)} ${categoryLabel(c.category)}`}
              tone={most > 0 && c.words === most ? "strong" : "medium"}
              disabled={c.dictations === 0}
            />
          ))}
          {note && <p className="type-body insights__note">{note}</p>}
        </Card>
        <Card
          title={`${record.day_streak} day streak`}
          meta={`Longest streak | ${plural(record.longest_streak, "day", "days")}`}
          className="insights-span2"
        >
          <StreakHeatmap
            days={record.calendar.map((d) => ({ date: d.day, value: d.words }))}
            label="Words dictated per day"
            formatCell={(v, date) =>
              v <= 0
                ? `No dictation on ${heatmapDate(date)}`
                : `${grouped(v)} ${v === 1 ? "word" : "words"} on ${heatmapDate(date)}`
            }
          />
        </Card>
      </div>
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
    </div>
  );
}

function VoiceTab({
  profile,
  failed,
  suggestions,
  suggestionsFailed,
  onRetrySuggestions,
  deciding,
  onAccept,
  onDismiss,
}: {
  profile: VoiceProfile | null;
  failed: boolean;
  suggestions: VoiceSuggestion[];
  suggestionsFailed: boolean;
  onRetrySuggestions: () => void;
  deciding: number | null;
  onAccept: (id: number) => void;
  onDismiss: (id: number) => void;
}) {
  if (failed)
    return <EmptyState headline="Your voice profile could not be read" description="Try again in a moment." />;
  if (!profile) return <p className="type-body insights__waiting">Reading your profile…</p>;
  if (!profile.unlocked) {
    const left = Math.max(0, profile.words_unlock - profile.words);
    const fill = profile.words_unlock > 0 ? Math.min(100, (profile.words / profile.words_unlock) * 100) : 100;
    return (
      <div className="insights-voice">
        <div
          className="insights-progress"
          role="progressbar"
          aria-label="Words dictated towards your voice profile"
          aria-valuemin={0}
          aria-valuemax={profile.words_unlock}
          aria-valuenow={Math.min(profile.words, profile.words_unlock)}
        >
          <span className="insights-progress__fill" style={{ width: `${fill}%` }} />
        </div>
        <p className="type-body">
          {grouped(profile.words)} of {grouped(profile.words_unlock)} words
        </p>
        <h2 className="type-title">
          Unlocks in {grouped(left)} {left === 1 ? "word" : "words"}
        </h2>
        <p className="type-body">Keep dictating. Kivo is counting.</p>
        <div className="insights-grid">
          <Card title="What you say most" className="insights-span2">
            <p className="type-body">Names and jargon Kivo has noticed.</p>
          </Card>
          <Card title="Worth adding?" className="insights-span2">
            <p className="type-body">
              A word you keep saying that Kivo does not know yet. It asks; it never adds one on its own.
            </p>
          </Card>
          <Card title="Where you say it" className="insights-span2">
            <p className="type-body">Editor words and email words, kept apart.</p>
          </Card>
        </div>
      </div>
    );
  }
  const s = profile.stats;
  const top = profile.top_terms;
  return (
    <div className="insights-voice">
      {top.length > 0 && (
        <div>
          <p className="type-micro">Most used word</p>
          <p className="type-display">{top[0].term}</p>
          <p className="type-body">
            Said {top[0].occurrences} times in {classLabel(top[0].app_class).toLowerCase()}.
          </p>
        </div>
      )}
      <div className="insights-grid">
        <StatTile value={grouped(s.terms)} label="terms learned" />
        <StatTile value={grouped(s.events)} label="fixes made">
          <BarRow
            value={s.events > 0 ? s.corrections / s.events : 0}
            count={`${grouped(s.corrections)} from your dictionary`}
          />
          <BarRow
            value={s.events > 0 ? s.near_misses / s.events : 0}
            tone="medium"
            count={`${grouped(s.near_misses)} by how it sounded`}
          />
        </StatTile>
        <StatTile value={grouped(s.explicit_terms)} label="Kivo corrects" />
        <StatTile value={grouped(s.classes)} label="applications" />
      </div>
      {suggestionsFailed && (
        <Card title="Worth adding?">
          <p className="type-body insights__note">The suggestions could not be read.</p>
          <Button size="small" onClick={onRetrySuggestions}>
            Try again
          </Button>
        </Card>
      )}
      {suggestions.length > 0 && (
        <Card title="Worth adding?">
          {suggestions.map((g) => (
            <div key={g.id} className="insights-suggestion">
              <span className="type-label">{g.term}</span>
              <span className="type-body">
                Said {g.occurrences} times. Adding it lets Kivo fix it when the model mishears it.
              </span>
              <Button size="small" disabled={deciding === g.id} onClick={() => onDismiss(g.id)}>
                No thanks
              </Button>
              <Button size="small" variant="primary" disabled={deciding === g.id} onClick={() => onAccept(g.id)}>
                Add it
              </Button>
            </div>
          ))}
          <p className="type-body insights__note">Kivo never adds a word on its own. No is remembered.</p>
        </Card>
      )}
      <Card title="What you say most">
        {top.length === 0 ? (
          <p className="type-body">Nothing yet. Terms appear here once Kivo has seen them more than once.</p>
        ) : (
          <ul className="insights-terms">
            {top.map((t) => (
              <li key={t.id} className="insights-terms__row">
                <span className="type-label">{t.term}</span>
                <span className="type-body">{classLabel(t.app_class)}</span>
                <span className={`type-body ${t.explicit ? "insights-terms__explicit" : ""}`}>
                  {signalLabel(t.signal)}
                </span>
                <span className="type-body tabular">{t.occurrences}</span>
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Card title="Where you say it">
        <ul className="insights-terms">
          {profile.by_class.map((c) => (
            <li key={c.app_class} className="insights-terms__row">
              <span className="type-label">{classLabel(c.app_class)}</span>
              <span className="type-body">{grouped(c.explicit_terms)} corrected</span>
              <span className="type-body tabular">{grouped(c.terms)}</span>
            </li>
          ))}
        </ul>
        <p className="type-body insights__note">Each set is offered only where you said it.</p>
      </Card>
    </div>
  );
}

export function InsightsScreen({ route }: { route: Route }) {
  const view = route.view ?? "usage";
  const [profile, setProfile] = useState<VoiceProfile | null>(null);
  const [profileFailed, setProfileFailed] = useState(false);
  const [suggestions, setSuggestions] = useState<VoiceSuggestion[]>([]);
  const [suggestionsFailed, setSuggestionsFailed] = useState(false);
  const [deciding, setDeciding] = useState<number | null>(null);
  const range = useMeetingRange();
  const readProfile = () =>
    invokeCommand("voice_profile").then(
      (p) => {
        setProfile(p);
        setProfileFailed(false);
      },
      (e) => {
        logFailure("voice-profile", e);
        setProfileFailed(true);
      },
    );
  const readSuggestions = () =>
    invokeCommand("voice_suggestions").then(
      (s) => {
        setSuggestionsFailed(false);
        setSuggestions(s);
      },
      (e) => {
        logFailure("voice-suggestions", e);
        setSuggestionsFailed(true);
        setSuggestions([]);
      },
    );
  useEffect(() => {
    readProfile();
    readSuggestions();
  }, []);
  const accept = (id: number) => {
    setDeciding(id);
    invokeCommand("accept_suggestion", { id })
      .then(
        () => {
          readProfile();
          readSuggestions();
        },
        (e) => logFailure("accept-suggestion", e),
      )
      .finally(() => setDeciding(null));
  };
  const dismiss = (id: number) => {
    setDeciding(id);
    invokeCommand("dismiss_suggestion", { id })
      .then(
        () => setSuggestions((list) => list.filter((s) => s.id !== id)),
        (e) => logFailure("dismiss-suggestion", e),
      )
      .finally(() => setDeciding(null));
  };
  return (
    <div className={`insights ${view === "knowledge" ? "insights--fill" : ""}`}>
      <div className="insights__bar">
        <Tabs
          items={TABS}
          value={view}
          onValueChange={(v) =>
            navigate(insightsLink((TABS.some((t) => t.value === v) ? v : "usage") as NonNullable<Route["view"]>))
          }
          aria-label="Insights"
        />
        <div className="insights__tools">
          {view === "meetings" && <DateRangePicker range={range} />}
          {view === "knowledge" && <KnowledgeViewControl sub={route.sub} />}
        </div>
      </div>
      {view === "meetings" ? (
        <MeetingsTab range={range} />
      ) : view === "voice" ? (
        <VoiceTab
          profile={profile}
          failed={profileFailed}
          suggestions={suggestions}
          suggestionsFailed={suggestionsFailed}
          onRetrySuggestions={readSuggestions}
          deciding={deciding}
          onAccept={accept}
          onDismiss={dismiss}
        />
      ) : view === "knowledge" ? (
        <div className="insights__knowledge">
          <KnowledgePane sub={route.sub} />
        </div>
      ) : (
        <UsageTab />
      )}
    </div>
  );
}
