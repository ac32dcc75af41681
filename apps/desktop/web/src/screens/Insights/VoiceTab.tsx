// The "Your voice" tab: the most used word, the learned terms and fixes, the suggestions waiting for
// an answer, and the terms by application; before the profile unlocks, the words still needed.
import { BarRow } from "../../components/charts";
import { Card, EmptyState, StatTile } from "../../components/ui";
import { classLabel, grouped, signalLabel } from "../../lib/insights";
import { SuggestionCards } from "./SuggestionCards";
import type { VoiceProfileState } from "./useVoiceProfile";
import { VoiceLocked } from "./VoiceLocked";

export function VoiceTab({ voice }: { voice: VoiceProfileState }) {
  const { profile, profileFailed: failed } = voice;
  if (failed)
    return <EmptyState headline="Your voice profile could not be read" description="Try again in a moment." />;
  if (!profile) return <p className="type-body insights__waiting">Reading your profile…</p>;
  if (!profile.unlocked) return <VoiceLocked profile={profile} />;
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
      <SuggestionCards voice={voice} />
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
