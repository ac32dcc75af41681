// The rail beside the dictations: the stored totals, and the Voice Profile's progress towards the
// words it needs.
import { Button, StatTile } from "../../components/ui";
import { navigate } from "../../frame/useRoute";
import { pageLink } from "../../lib/route";
import { remainingText, UNLOCK_WORDS, wpmDelta } from "./texts";
import type { Totals } from "./useDictationStatus";

const DASH = "–";

export function DictationRail({ totals }: { totals: Totals | null }) {
  // Until the totals are read (or when they could not be), the progress is not known: it shows no
  // words to go rather than the whole way.
  const words = totals?.words ?? null;
  const remaining = words === null ? null : Math.max(0, UNLOCK_WORDS - words);
  const delta = totals ? wpmDelta(totals.wpm, totals.wpm_trailing_30d) : null;
  return (
    <aside className="dictation__rail">
      <section aria-label="Your dictation totals" className="dictation__totals">
        <StatTile layout="inline" value={totals ? totals.words.toLocaleString() : DASH} label="words stored" />
        <StatTile
          layout="inline"
          value={totals ? (totals.wpm === null ? DASH : Math.round(totals.wpm).toLocaleString()) : DASH}
          label="wpm"
          breakdown={
            delta && (
              <span className="dictation__delta type-micro" title={delta.title}>
                {delta.text}
              </span>
            )
          }
        />
        <StatTile layout="inline" value={totals ? totals.day_streak.toLocaleString() : DASH} label="day streak" />
      </section>
      <section className="dictation__voice">
        <h2 className="type-label">Your Voice Profile</h2>
        <p className="type-body dictation__note">
          {remaining === 0 ? "Kivo has learned the words you keep fixing." : "Kivo learns the words you keep fixing."}
        </p>
        <div className="dictation__progress">
          <div
            role="progressbar"
            aria-label="Words dictated towards your Voice Profile"
            aria-valuemin={0}
            aria-valuemax={UNLOCK_WORDS}
            aria-valuenow={words === null ? undefined : Math.min(words, UNLOCK_WORDS)}
            className="dictation__bar"
          >
            <span style={{ width: `${Math.min(100, ((words ?? 0) / UNLOCK_WORDS) * 100)}%` }} />
          </div>
          <span className="type-micro">
            {remaining === null ? DASH : remaining > 0 ? `Unlocks in ${remainingText(remaining)} words` : "Unlocked"}
          </span>
        </div>
        {remaining === 0 && (
          <Button size="small" onClick={() => navigate(pageLink("insights"))}>
            See your voice
          </Button>
        )}
      </section>
    </aside>
  );
}
