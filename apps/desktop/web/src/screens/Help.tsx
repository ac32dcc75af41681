// The Help page: what each feature does, in plain words, with links to where it is controlled.
import { useEffect, useState, type ReactNode } from "react";
import { invokeCommand, logFailure, openExternal, REPOSITORY_URL } from "../api/client";
import { Button, Chip, PageHeader } from "../components/ui";
import { navigate } from "../frame/useRoute";
import { keyLabel } from "../lib/format";
import { knowledgeLink, settingsLink, type PaneId } from "../lib/route";

function Section({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  return (
    <section className="help__section">
      <h2 className="type-label">{title}</h2>
      {children}
      {actions && <div className="help__actions">{actions}</div>}
    </section>
  );
}

const P = ({ children }: { children: ReactNode }) => <p className="type-body help__text">{children}</p>;
const S = ({ children }: { children: ReactNode }) => <strong className="help__strong">{children}</strong>;
const E = ({ children }: { children: ReactNode }) => <em className="help__strong">{children}</em>;

export function Help({ settingsOpen }: { settingsOpen: boolean }) {
  const [binding, setBinding] = useState("right-ctrl");
  useEffect(() => {
    if (settingsOpen) return;
    let live = true;
    invokeCommand("get_binding").then(
      (b) => live && b?.current && setBinding(b.current),
      (e) => logFailure("get-binding", e),
    );
    return () => {
      live = false;
    };
  }, [settingsOpen]);
  const settings = (pane: PaneId) => () => navigate(settingsLink("help", pane));
  const key = (
    <Chip kind="key" size="compact">
      {keyLabel(binding)}
    </Chip>
  );
  const link = (label: string, onClick: () => void) => (
    <Button size="small" onClick={onClick}>
      {label}
    </Button>
  );

  return (
    <>
      {/* The heading stands in the page's column, aligned with what it heads. */}
      <div className="help">
        <PageHeader title="Help" />
        <div className="help__intro">
          <h2 className="type-subhead">Kivo types what you say, on this machine</h2>
          <p className="type-body help__text">
            Hold a key, talk, let go. The words appear in whatever you were already typing into — an email, a terminal,
            a chat box. The speech model runs locally and nothing you say is sent anywhere.
          </p>
        </div>

        <Section title="Dictating" actions={link("Change the key", settings("general"))}>
          <P>
            Put the cursor where you want the text, hold {key} down, say your sentence, and release. Kivo types it in.
            Holding rather than toggling is deliberate: there is no state to forget you left on, and letting go is the
            whole stop gesture.
          </P>
          <P>
            The key is bindable — the five it offers are all keys that produce no character on any layout, which is what
            makes one safe to lean on mid-sentence.
          </P>
        </Section>

        <Section title="Teaching it your words">
          <P>
            Names, product names and jargon are what a general speech model gets wrong, and two screens fix it.{" "}
            <S>Dictionary</S> holds terms you want spelled a particular way; every one of them is matched on your next
            dictation. <S>Snippets</S> holds phrases you say often — a trigger you speak, and the longer text it expands
            into.
          </P>
          <P>Both take effect immediately. There is no training step and nothing to rebuild.</P>
        </Section>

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
            Into a database file on this machine, and nowhere else. There is no account, no sync and no cloud storage,
            which is why the Privacy pane has fewer switches than you might expect — most of what those switches would
            turn off does not exist here. You choose how long history is kept, or whether it is written down at all, and
            you can delete it in one action.
          </P>
        </Section>

        <Section title="Recording a meeting">
          <P>
            The <S>Meeting</S> row records both sides of a call from this machine: your microphone on one channel, and
            everything the computer plays on the other. Because they are two separate recordings, the transcript can
            label each line <S>mic</S> or <S>speaker</S> without guessing — no speaker model is involved and nothing
            about it is probabilistic. <S>Devices</S>, on the Meeting screen and on the recording header, picks both:
            the microphone, which is the same one dictation uses, and the meeting audio, which follows whatever output
            your call app is playing on unless you pin one. A change during a meeting applies at once; the recording
            carries on across it.
          </P>
          <P>
            Out of the box, recording starts because you pressed a button. In Settings → System you can let Kivo notice
            a call instead: it sees when Teams, Zoom or another call app starts playing audio and either asks you or
            starts recording, and a calendar added on the same page gives the recording its name and the people on the
            invite. Either way, the first time you record it says plainly that telling the other people is your
            responsibility, and every recording shows in the tray and the notification centre (a recording of the screen
            also shows the recording badge). Recording a conversation is regulated and the rules differ by where
            everyone is.
          </P>
          <P>
            The <S>Outline</S> tab writes notes from the transcript — a short summary, the decisions and the action
            items — using a language model that runs on this computer. It is optional: it needs a 2.2 GB download, takes
            a few minutes per meeting, and can be wrong, so every set of notes says so. Download the model from
            Settings, Model, and turn on <E>Write meeting outline</E> in Settings, System to get them automatically, or
            press Generate on any meeting. Nothing is sent anywhere.
          </P>
          <P>
            The same model can make the transcript <S>readable</S>: it fixes punctuation and removes filler words, one
            line at a time, and every line is checked so the meaning, the timing and the length stay the same. The
            original is always kept. Turn on <E>Make transcript readable</E> in Settings, System, or press{" "}
            <E>Make readable</E> on any meeting. The Transcript tab then offers three views: Original, Readable, and
            Compare, which shows both side by side. When both switches are on, the outline is written from the readable
            text. The transcript beside it is complete and every word of it is searchable.
          </P>
        </Section>

        <Section title="Asking about what you said">
          <P>
            The <S>Chat</S> row is a conversation with the same language model about everything you have said. Ask what
            was decided, what you said about a topic, or what you still have to do; type it or hold your key and dictate
            it. Every question is searched across your dictations, transcripts, outlines and notes, and the model reads
            the best matches. Under each answer, <E>Read</E> lists what it saw, and a meeting there opens on click.
          </P>
          <P>
            The pill on the composer, <E>Everything</E>, narrows a chat to meetings, dictations or notes when you want
            that; time words in the question, like "today" or "this week", narrow it by date. The model reads about
            fifteen hundred words per question, so long transcripts arrive as the lines that match, with their times.
            Answers can be wrong; the Read line is there to check them. Chats are kept until you delete them, like
            notes.
          </P>
        </Section>

        <Section title="Insights">
          <P>
            The <S>Insights</S> row shows what you have done with Kivo. <S>Your usage</S> counts the words you dictated,
            by day and by application. <S>Your voice</S> lists the names and terms Kivo has heard you say often. Add one
            and Kivo corrects it on the next dictation.
          </P>
          <P>
            <S>Your meetings</S> counts recorded time, meetings and speakers over a date range. Pick the range at the
            top right of the tab.
          </P>
        </Section>

        <Section
          title="Your knowledge"
          actions={
            <>
              {link("Open the ontology", () => navigate(knowledgeLink("ontology")))}
              {link("Knowledge settings", settings("system"))}
            </>
          }
        >
          <P>
            The fourth tab is a graph of the people, organisations, projects and topics you talk about, and the facts
            that connect them. Kivo reads your dictations, notes and meeting outlines. A meeting with no outline yet
            gets one written first. It reads full transcripts only if you turn that on under Advanced: a one-hour
            meeting is about an hour of model time on a laptop without a GPU, and the outline carries the same decisions
            in a fraction of that. While it reads, the card says how long is left. A language model on this computer
            finds the entities and the facts. Each fact keeps the sentence it came from, so you can always go back to
            the recording. Nothing is sent anywhere.
          </P>
          <P>
            <S>What to expect when you turn it on.</S> Settings → System → Knowledge graph has one switch. On, Kivo
            reads what is already on this computer and then keeps up as material arrives. The Read row picks the
            sources; transcripts are off until you add them. A short note takes a minute or two. The first names appear
            on the canvas as each piece is read, and the Review view stays empty until the engine has a real question
            for you. Extract now reads again on demand. Advanced holds the rest: how often the rules run, whether the
            vocabulary grows on its own, and Rebuild, which reads everything again and loses the merges you approved.
          </P>
          <P>
            <S>How to read the canvas.</S> Each entity is a dot, and the colour is its class. A square is a class from
            the built-in set. A circle is a class the engine grew from your own words. A grey line is a fact somebody
            said. A lighter grey line is a fact whose wording is not in the ontology yet. A gold line is a fact the
            engine worked out from other facts; it arrives a moment after the rest, so you can see which lines are
            yours. An orange line is disputed: two facts disagree and Review has the pair. A thin orange line is a fact
            the engine could derive, but a fact somebody said stood in the way.
          </P>
          <P>
            <S>The panel.</S> Click a dot to open its panel. <E>Relations</E> lists the facts that hold now.{" "}
            <E>Timeline</E> lists every fact with its dates, including facts that ended. <E>History</E> shows when Kivo
            learned each fact, from which recording, and who changed it. <E>Derived</E> shows the facts the engine
            worked out, each with the facts it rests on. Click the name to rename the entity, or the class to change it.
            If another entity has the same name, the panel says so and offers to merge them. Every merge can be undone
            from Review.
          </P>
          <P>
            <S>Focus and time.</S> Double-click a dot to show only its neighbourhood, two steps out. <E>Full graph</E>{" "}
            takes you back. The bar at the bottom moves the graph through time: drag it to a date and the canvas shows
            the facts that were true then. <E>Play</E> runs through the years. <E>All time</E> shows every fact.{" "}
            <E>Now</E> shows what is true today. The small bars above the slider show how many facts start in each
            period.
          </P>
          <P>
            <S>The legend and the budget.</S> The legend lists the classes on screen. Click one to hide it. <E>Only</E>{" "}
            keeps that class and hides the rest. <E>Show all</E> brings them back. <E>Show sources</E> adds a square for
            each meeting, note and dictation, joined to the entities it mentions. The canvas draws the best-connected
            entities up to a number you pick with the stepper; the counter says how many are drawn of how many exist.
            Use search to reach the rest.
          </P>
          <P>
            <S>Ontology</S> is the list of classes and properties the engine looks for. A class description goes
            straight into the extraction prompt, so change it and the next extraction follows. Axioms are not notes: a{" "}
            <E>functional</E> property makes a new value close the old one, and a <E>transitive</E> one makes the engine
            add lines. <E>Unmatched</E> lists the wordings your text used that the ontology has no name for; add one, or
            map it to a name you already have. <E>Refine types</E> moves entities to a more specific class.{" "}
            <E>Import</E> loads a pack from a file, and <E>Export</E> saves yours.
          </P>
          <P>
            <S>Review</S> holds what needs a decision, one queue per kind. <E>Awaiting your nod</E>: facts the engine
            was not sure of. <E>Duplicates</E>: two entities that may be one. <E>Conflicts</E>: two values for a
            property that holds one. <E>Unconfirmed</E>: facts the current text no longer states. <E>Low confidence</E>:
            facts extracted with a low score. <E>Axioms</E>: facts that break a rule the ontology declares.{" "}
            <E>Ontology</E>: rules that contradict each other. <E>Decisions</E>: what you decided, and when.{" "}
            <E>Merges</E>: every merge, each with a button to revert it.
          </P>
          <P>
            <S>Settings.</S> The Knowledge graph card in Settings, System turns the graph on, chooses which records it
            reads, runs it now, or rebuilds it. Data and Privacy can delete the graph. The ontology stays.
          </P>
        </Section>

        <Section title="What is not in this beta">
          <P>
            Two rows in the sidebar lead to a page saying what they will do rather than to a working screen.{" "}
            <S>Style</S> will keep formatting rules per application. <S>Transforms</S> will rewrite text you have
            selected. Neither works yet, and the page behind each one says so before you have spent any time on it.
          </P>
        </Section>

        <Section
          title="When something goes wrong"
          actions={link("Open the repository", () => void openExternal(REPOSITORY_URL))}
        >
          <P>
            Kivo is open source and this is a beta, so the issue tracker is both the support channel and the roadmap. A
            report is most useful with the application you were dictating into, what you said and what got typed.
          </P>
        </Section>
      </div>
    </>
  );
}
