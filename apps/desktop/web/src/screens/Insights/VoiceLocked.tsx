// The voice tab before the profile unlocks: the words dictated towards it, and what it will show.
import type { VoiceProfile } from "../../api/commands";
import { Card } from "../../components/ui";
import { grouped } from "../../lib/insights";

export function VoiceLocked({ profile }: { profile: VoiceProfile }) {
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
