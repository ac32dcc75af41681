// What the row over a records list (the dictionary's terms, the snippets) takes: which to show, the
// search box and its text, the sort and the reload.
import { useEffect, useRef } from "react";

export type RecordsToolsProps<Sort extends string> = {
  tab: string;
  onTab: (tab: string) => void;
  searchOpen: boolean;
  onSearchOpen: (open: boolean) => void;
  search: string;
  onSearch: (search: string) => void;
  sort: Sort;
  onSort: (sort: Sort) => void;
  onReload: () => void;
};

// The search box, focused whenever it opens.
export function useSearchBoxFocus(searchOpen: boolean) {
  const searchBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (searchOpen) searchBox.current?.focus();
  }, [searchOpen]);
  return searchBox;
}
