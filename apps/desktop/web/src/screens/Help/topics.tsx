// The Help page's topics on dictating, words, privacy, meetings, chat and insights.
import type { ReactNode } from "react";
import { openExternal, REPOSITORY_URL } from "../../api/client";
import { useTrayShown } from "../../components/useTrayShown";
import { E, link, P, S, Section, settings } from "./parts";

// Dictating: the push-to-talk key and why it is held.
export function DictatingHelp({ keyChip }: { keyChip: ReactNode }) {
  return (
    <Section title="Dictating" actions={link("Change the key", settings("general"))}>
      <P>
        Put the cursor where you want the text, hold {keyChip} down, say your sentence, and release. Kivo types it in.
        Holding rather than toggling is deliberate: there is no state to forget you left on, and letting go is the whole
        stop gesture.
      </P>
      <P>
        The key is bindable — the five it offers are all keys that produce no character on any layout, which is what
        makes one safe to lean on mid-sentence.
      </P>
    </Section>
  );
}

// The dictionary and the snippets.
export function WordsHelp() {
  return (
    <Section title="Teaching it your words">
      <P>
        Names, product names and jargon are what a general speech model gets wrong, and two screens fix it.{" "}
        <S>Dictionary</S> holds terms you want spelled a particular way; every one of them is matched on your next
        dictation. <S>Snippets</S> holds phrases you say often — a trigger you speak, and the longer text it expands
        into.
      </P>
      <P>Both take effect immediately. There is no training step and nothing to rebuild.</P>
    </Section>
  );
}

// Where what is said is kept.
export function PrivacyHelp() {
  return (
    <Section
      title="Where your words go"
      actions={
        <>
          {link("Privacy and history", settings("privacy"))}
          {link("Speech model", settings("model"))}
        </>
      }
    >
      <P>
        Into a database file on this machine, and nowhere else. There is no account, no sync and no cloud storage, which
        is why the Privacy pane has fewer switches than you might expect — most of what those switches would turn off
        does not exist here. You choose how long history is kept, or whether it is written down at all, and you can
        delete it in one action.
      </P>
    </Section>
  );
}

// Recording a meeting, its outline and its readable transcript.
export function MeetingHelp() {
  const trayShown = useTrayShown();
  return (
    <Section title="Recording a meeting">
      <P>
        The <S>Meeting</S> row records both sides of a call from this machine: your microphone on one channel, and
        everything the computer plays on the other. Because they are two separate recordings, the transcript can label
        each line <S>mic</S> or <S>speaker</S> without guessing — no speaker model is involved and nothing about it is
        probabilistic. <S>Devices</S>, on the Meeting screen and on the recording header, picks both: the microphone,
        which is the same one dictation uses, and the meeting audio, which follows whatever output your call app is
        playing on unless you pin one. A change during a meeting applies at once; the recording carries on across it.
      </P>
      <P>
        Out of the box, recording starts because you pressed a button. In Settings → System you can let Kivo notice a
        call instead: it sees when Teams, Zoom or another call app starts playing audio and either asks you or starts
        recording, and a calendar added on the same page gives the recording its name and the people on the invite.
        Either way, the first time you record it says plainly that telling the other people is your responsibility, and
        every recording shows {trayShown ? "in the tray and the notification centre" : "in the notification centre"} (a
        recording of the screen also shows the recording badge). Recording a conversation is regulated and the rules
        differ by where everyone is.
      </P>
      <P>
        The <S>Outline</S> tab writes notes from the transcript — a short summary, the decisions and the action items —
        using a language model that runs on this computer. It is optional: it needs a 2.2 GB download, takes a few
        minutes per meeting, and can be wrong, so every set of notes says so. Download the model from Settings, Model,
        and turn on <E>Write meeting outline</E> in Settings, System to get them automatically, or press Generate on any
        meeting. Nothing is sent anywhere.
      </P>
      <P>
        The same model can make the transcript <S>readable</S>: it fixes punctuation and removes filler words, one line
        at a time, and every line is checked so the meaning, the timing and the length stay the same. The original is
        always kept. Turn on <E>Make transcript readable</E> in Settings, System, or press <E>Make readable</E> on any
        meeting. The Transcript tab then offers three views: Original, Readable, and Compare, which shows both side by
        side. When both switches are on, the outline is written from the readable text. The transcript beside it is
        complete and every word of it is searchable.
      </P>
    </Section>
  );
}

// The chat over everything said.
export function ChatHelp() {
  return (
    <Section title="Asking about what you said">
      <P>
        The <S>Chat</S> row is a conversation with the same language model about everything you have said. Ask what was
        decided, what you said about a topic, or what you still have to do; type it or hold your key and dictate it.
        Every question is searched across your dictations, transcripts, outlines and notes, and the model reads the best
        matches. Under each answer, <E>Read</E> lists what it saw, and a meeting there opens on click.
      </P>
      <P>
        The pill on the composer, <E>Everything</E>, narrows a chat to meetings, dictations or notes when you want that;
        time words in the question, like "today" or "this week", narrow it by date. The model reads about fifteen
        hundred words per question, so long transcripts arrive as the lines that match, with their times. Answers can be
        wrong; the Read line is there to check them. Chats are kept until you delete them, like notes.
      </P>
    </Section>
  );
}

// The insights tabs.
export function InsightsHelp() {
  return (
    <Section title="Insights">
      <P>
        The <S>Insights</S> row shows what you have done with Kivo. <S>Your usage</S> counts the words you dictated, by
        day and by application. <S>Your voice</S> lists the names and terms Kivo has heard you say often. Add one and
        Kivo corrects it on the next dictation.
      </P>
      <P>
        <S>Your meetings</S> counts recorded time, meetings and speakers over a date range. Pick the range at the top
        right of the tab.
      </P>
    </Section>
  );
}

// The rows that lead to a page saying what they will do.
export function BetaHelp() {
  return (
    <Section title="What is not in this beta">
      <P>
        Two rows in the sidebar lead to a page saying what they will do rather than to a working screen. <S>Style</S>{" "}
        will keep formatting rules per application. <S>Transforms</S> will rewrite text you have selected. Neither works
        yet, and the page behind each one says so before you have spent any time on it.
      </P>
    </Section>
  );
}

// Where to report a fault.
export function TroubleHelp() {
  return (
    <Section
      title="When something goes wrong"
      actions={link("Open the repository", () => void openExternal(REPOSITORY_URL))}
    >
      <P>
        Kivo is open source and this is a beta, so the issue tracker is both the support channel and the roadmap. A
        report is most useful with the application you were dictating into, what you said and what got typed.
      </P>
    </Section>
  );
}
