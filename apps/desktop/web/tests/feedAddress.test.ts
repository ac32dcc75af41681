// A calendar feed address as the settings list shows it: the user, the password and the query
// values that look like keys or tokens are hidden; the rest of the address stays as it was given.
import { expect, test } from "vitest";
import { maskedFeedAddress } from "../src/screens/Settings/System/texts";

test.each([
  ["https://cal.example.com/team.ics", "https://cal.example.com/team.ics"],
  ["https://ann:hunter2@cal.example.com/a.ics", "https://•••:•••@cal.example.com/a.ics"],
  ["https://ann@cal.example.com/a.ics", "https://•••@cal.example.com/a.ics"],
  ["https://cal.example.com/a.ics?token=abc", "https://cal.example.com/a.ics?token=•••"],
  ["https://cal.example.com/a.ics?api_key=1&view=week", "https://cal.example.com/a.ics?api_key=•••&view=week"],
  ["https://cal.example.com/a.ics?sig=x&Password=y", "https://cal.example.com/a.ics?sig=•••&Password=•••"],
  // A value hidden for its look, whatever its name: a long mix of letters and digits.
  ["https://cal.example.com/a.ics?u=9f8e7d6c5b4a39281706", "https://cal.example.com/a.ics?u=•••"],
  ["https://cal.example.com/a.ics?view=week&lang=en-GB", "https://cal.example.com/a.ics?view=week&lang=en-GB"],
  ["webcal://bob:pw@cal.example.com/b.ics?key=k", "webcal://•••:•••@cal.example.com/b.ics?key=•••"],
  ["not an address", "not an address"],
])("%s is shown as %s", (address, shown) => {
  expect(maskedFeedAddress(address)).toBe(shown);
});
