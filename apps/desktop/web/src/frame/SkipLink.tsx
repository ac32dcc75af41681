// The first stop of the Tab order, shown only while focused: it takes the keyboard past the title
// bar and the rail to the first control of the page on show (or to the page itself when it has none).
export function SkipLink() {
  const skip = () => {
    const panel = document.querySelector<HTMLElement>(".content-panel");
    if (!panel) return;
    const first = [
      ...panel.querySelectorAll<HTMLElement>(
        "button:not([disabled]), a[href], input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex='-1'])",
      ),
    ].find((el) => el.getClientRects().length > 0 && !el.closest("[aria-hidden=true], [inert]"));
    if (first) first.focus();
    else {
      panel.tabIndex = -1;
      panel.focus();
    }
  };
  return (
    <button type="button" className="skip-link" onClick={skip}>
      Skip to the page
    </button>
  );
}
