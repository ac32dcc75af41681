// The row over the terms (which to show, search, sort, reload) and the search box it opens.
import { type RecordsToolsProps, useSearchBoxFocus } from "../../components/recordsTools";
import { IconButton, Tabs } from "../../components/ui";

export type TermSort = "alphabetical" | "recent";

export function DictionaryTools({
  tab,
  onTab,
  searchOpen,
  onSearchOpen,
  search,
  onSearch,
  sort,
  onSort,
  onReload,
}: RecordsToolsProps<TermSort>) {
  const searchBox = useSearchBoxFocus(searchOpen);
  return (
    <>
      <div className="records__tools">
        <Tabs
          aria-label="Which terms to show"
          items={[
            { value: "all", label: "All" },
            { value: "personal", label: "Personal" },
          ]}
          value={tab}
          onValueChange={onTab}
        />
        <div className="records__buttons">
          <IconButton
            icon="search"
            label={searchOpen ? "Hide the search box" : "Search terms"}
            onClick={() => {
              if (searchOpen) onSearch("");
              onSearchOpen(!searchOpen);
            }}
          />
          <IconButton
            icon="sliders"
            label={
              sort === "alphabetical"
                ? "Sorted alphabetically. Sort by most recently changed instead"
                : "Sorted by most recently changed. Sort alphabetically instead"
            }
            onClick={() => onSort(sort === "alphabetical" ? "recent" : "alphabetical")}
          />
          <IconButton icon="arrow-up" label="Reload the dictionary" onClick={onReload} />
        </div>
      </div>
      {searchOpen && (
        <input
          ref={searchBox}
          type="search"
          className="text-input records__search"
          placeholder="Search terms"
          aria-label="Search terms"
          value={search}
          onChange={(e) => onSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              onSearch("");
              onSearchOpen(false);
            }
          }}
        />
      )}
    </>
  );
}
