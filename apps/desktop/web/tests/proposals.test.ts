import { expect, test } from "vitest";
import type { ProposalSections } from "../src/api/commands";
import { proposalCount, storedProposals, withoutProposal } from "../src/knowledge/ontology/proposals";

const none: ProposalSections = { attribute_types: [], entity_types: [], map_to: [], relation_types: [] };

test("stored payloads are read member by member, with the card's defaults where a member is missing", () => {
  const cases: Array<{ sections: Partial<ProposalSections>; read: ReturnType<typeof storedProposals> }> = [
    {
      sections: { entity_types: [{ key: "vendor", label: "Vendor" }] },
      read: {
        entity_types: [{ key: "vendor", label: "Vendor", description: "", forms: [], reason: "" }],
        relation_types: [],
        attribute_types: [],
        map_to: [],
      },
    },
    {
      // Members of the wrong type count as missing; a wording that is not text is left out.
      sections: { relation_types: [{ key: "own", label: 3, forms: ["owns", 4, "has"], functional: "yes" }] },
      read: {
        entity_types: [],
        relation_types: [
          {
            key: "own",
            label: "own",
            description: "",
            forms: ["owns", "has"],
            functional: false,
            temporal: "state",
            reason: "",
          },
        ],
        attribute_types: [],
        map_to: [],
      },
    },
    {
      sections: {
        attribute_types: [{ key: "height", unit: "cm", functional: true, reason: "seen 3 times" }],
        map_to: [{ key: "works_at", kind: "attribute", forms: ["employed by"] }, { key: "x" }],
      },
      read: {
        entity_types: [],
        relation_types: [],
        attribute_types: [
          {
            key: "height",
            label: "height",
            description: "",
            forms: [],
            datatype: "text",
            unit: "cm",
            reason: "seen 3 times",
          },
        ],
        map_to: [
          { key: "works_at", kind: "attribute", forms: ["employed by"], reason: "" },
          { key: "x", kind: "relation", forms: [], reason: "" },
        ],
      },
    },
    {
      // Payloads that are not objects with a key of their own are not proposals the card can offer.
      sections: { entity_types: [[1], null, "city", 7, {}, { key: "" }, { key: 5, label: "Five" }] },
      read: { entity_types: [], relation_types: [], attribute_types: [], map_to: [] },
    },
  ];
  for (const c of cases) expect(storedProposals({ ...none, ...c.sections })).toEqual(c.read);
});

test("dropping a proposal takes it from its own section only", () => {
  const p = storedProposals({
    ...none,
    entity_types: [{ key: "city" }, { key: "vendor" }],
    relation_types: [{ key: "city" }],
    map_to: [{ key: "city" }],
  });
  expect(proposalCount(p)).toBe(4);
  const dropped = withoutProposal(p, "entity_types", "city");
  expect(dropped.entity_types.map((e) => e.key)).toEqual(["vendor"]);
  expect(dropped.relation_types.map((r) => r.key)).toEqual(["city"]);
  expect(dropped.map_to.map((m) => m.key)).toEqual(["city"]);
  expect(proposalCount(withoutProposal(dropped, "map_to", "city"))).toBe(2);
  expect(withoutProposal(p, "attribute_types", "city")).toEqual(p);
});
