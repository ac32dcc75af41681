// The Help page's topic on the knowledge graph: what turning it on does, the canvas, the panel,
// focus and time, the legend, the ontology, review and its settings.
import { navigate } from "../../frame/useRoute";
import { knowledgeLink } from "../../lib/route";
import { E, link, P, S, Section, settings } from "./parts";

// The knowledge graph.
export function KnowledgeHelp() {
  return (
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
        The fourth tab is a graph of the people, organisations, projects and topics you talk about, and the facts that
        connect them. Kivo reads your dictations, notes and meeting outlines. A meeting with no outline yet gets one
        written first. It reads full transcripts only if you turn that on under Advanced: a one-hour meeting is about an
        hour of model time on a laptop without a GPU, and the outline carries the same decisions in a fraction of that.
        While it reads, the card says how long is left. A language model on this computer finds the entities and the
        facts. Each fact keeps the sentence it came from, so you can always go back to the recording. Nothing is sent
        anywhere.
      </P>
      <P>
        <S>What to expect when you turn it on.</S> Settings → System → Knowledge graph has one switch. On, Kivo reads
        what is already on this computer and then keeps up as material arrives. The Read row picks the sources;
        transcripts are off until you add them. A short note takes a minute or two. The first names appear on the canvas
        as each piece is read, and the Review view stays empty until the engine has a real question for you. Extract now
        reads again on demand. Advanced holds the rest: how often the rules run, whether the vocabulary grows on its
        own, and Rebuild, which reads everything again and loses the merges you approved.
      </P>
      <P>
        <S>How to read the canvas.</S> Each entity is a dot, and the colour is its class. A square is a class from the
        built-in set. A circle is a class the engine grew from your own words. A grey line is a fact somebody said. A
        lighter grey line is a fact whose wording is not in the ontology yet. A gold line is a fact the engine worked
        out from other facts; it arrives a moment after the rest, so you can see which lines are yours. An orange line
        is disputed: two facts disagree and Review has the pair. A thin orange line is a fact the engine could derive,
        but a fact somebody said stood in the way.
      </P>
      <P>
        <S>The panel.</S> Click a dot to open its panel. <E>Relations</E> lists the facts that hold now. <E>Timeline</E>{" "}
        lists every fact with its dates, including facts that ended. <E>History</E> shows when Kivo learned each fact,
        from which recording, and who changed it. <E>Derived</E> shows the facts the engine worked out, each with the
        facts it rests on. Click the name to rename the entity, or the class to change it. If another entity has the
        same name, the panel says so and offers to merge them. Every merge can be undone from Review.
      </P>
      <P>
        <S>Focus and time.</S> Double-click a dot to show only its neighbourhood, two steps out. <E>Full graph</E> takes
        you back. The bar at the bottom moves the graph through time: drag it to a date and the canvas shows the facts
        that were true then. <E>Play</E> runs through the years. <E>All time</E> shows every fact. <E>Now</E> shows what
        is true today. The small bars above the slider show how many facts start in each period.
      </P>
      <P>
        <S>The legend and the budget.</S> The legend lists the classes on screen. Click one to hide it. <E>Only</E>{" "}
        keeps that class and hides the rest. <E>Show all</E> brings them back. <E>Show sources</E> adds a square for
        each meeting, note and dictation, joined to the entities it mentions. The canvas draws the best-connected
        entities up to a number you pick with the stepper; the counter says how many are drawn of how many exist. Use
        search to reach the rest.
      </P>
      <P>
        <S>Ontology</S> is the list of classes and properties the engine looks for. A class description goes straight
        into the extraction prompt, so change it and the next extraction follows. Axioms are not notes: a{" "}
        <E>functional</E> property makes a new value close the old one, and a <E>transitive</E> one makes the engine add
        lines. <E>Unmatched</E> lists the wordings your text used that the ontology has no name for; add one, or map it
        to a name you already have. <E>Refine types</E> moves entities to a more specific class. <E>Import</E> loads a
        pack from a file, and <E>Export</E> saves yours.
      </P>
      <P>
        <S>Review</S> holds what needs a decision, one queue per kind. <E>Awaiting your nod</E>: facts the engine was
        not sure of. <E>Duplicates</E>: two entities that may be one. <E>Conflicts</E>: two values for a property that
        holds one. <E>Unconfirmed</E>: facts the current text no longer states. <E>Low confidence</E>: facts extracted
        with a low score. <E>Axioms</E>: facts that break a rule the ontology declares. <E>Ontology</E>: rules that
        contradict each other. <E>Decisions</E>: what you decided, and when. <E>Merges</E>: every merge, each with a
        button to revert it.
      </P>
      <P>
        <S>Settings.</S> The Knowledge graph card in Settings, System turns the graph on, chooses which records it
        reads, runs it now, or rebuilds it. Data and Privacy can delete the graph. The ontology stays.
      </P>
    </Section>
  );
}
