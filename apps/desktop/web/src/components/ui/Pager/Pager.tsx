// Previous and next pages of a list, with where one is.
import { Button } from "../Button/Button";

export function Pager({
  page,
  per,
  total,
  onPage,
}: {
  page: number;
  per: number;
  total: number;
  onPage: (p: number) => void;
}) {
  if (total <= per) return null;
  const first = (page - 1) * per + 1;
  const last = Math.min(total, page * per);
  return (
    <nav className="pager" aria-label="Pages">
      <span className="pager__range type-body tabular">
        {first}–{last} of {total}
      </span>
      <Button size="small" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        Prev
      </Button>
      <Button size="small" disabled={last >= total} onClick={() => onPage(page + 1)}>
        Next
      </Button>
    </nav>
  );
}
