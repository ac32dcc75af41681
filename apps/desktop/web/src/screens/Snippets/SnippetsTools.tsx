// The row over the snippets: which to show, the search box and its button, the sort and the reload.
import { type RecordsToolsProps, useSearchBoxFocus } from "../../components/recordsTools";
import { IconButton, Tabs } from "../../components/ui";

export type SnippetSort = "trigger" | "recent";

export function SnippetsTools({
  tab,
  onTab,
  searchOpen,
  onSearchOpen,
  search,
  onSearch,
  sort,
  onSort,
  onReload,
}: RecordsToolsProps<SnippetSort>) {
  const searchBox = useSearchBoxFocus(searchOpen);
  return (
    <div className="records__tools">
      <Tabs
        aria-label="Which snippets to show"
        items={[
          { value: "all", label: "All", id: "snippets-tab-all", controls: "snippets-panel" },
          { value: "personal", label: "Personal", id: "snippets-tab-personal", controls: "snippets-panel" },
        ]}
        value={tab}
        onValueChange={onTab}
      />
      <div className="records__buttons">
        {searchOpen && (
          <input
            ref={searchBox}
            type="search"
            className="text-input records__search"
            placeholder="Search snippets"
            aria-label="Search snippets"
            value={search}
            onChange={(e) => onSearch(e.target.value)}
          />
        )}
        <IconButton
          icon="search"
          label={searchOpen ? "Close search" : "Search snippets"}
          title={searchOpen ? "Close search" : "Search"}
          onClick={() => {
            if (searchOpen) onSearch("");
            onSearchOpen(!searchOpen);
          }}
        />
        <IconButton
          icon="sliders"
          label={sort === "trigger" ? "Sort by most recently changed" : "Sort by trigger, A to Z"}
          onClick={() => onSort(sort === "trigger" ? "recent" : "trigger")}
        />
        <IconButton icon="arrow-up" label="Reload the stored snippets" title="Reload" onClick={onReload} />
      </div>
    </div>
  );
}
