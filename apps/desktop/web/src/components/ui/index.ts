// The shared component set of the main window, one folder per component. Each takes its look from
// the tokens and type roles, passes unknown properties to its root element and accepts an extra class
// name.
export { ContentPanel } from "./ContentPanel/ContentPanel";
export { PageHeader } from "./PageHeader/PageHeader";
export { EmptyState } from "./EmptyState/EmptyState";
export { Button, IconButton, type ButtonProps } from "./Button/Button";
export { Badge } from "./Badge/Badge";
export { Chip } from "./Chip/Chip";
export { Toggle } from "./Toggle/Toggle";
export { Checkbox } from "./Checkbox/Checkbox";
export { useField, Field, type FieldContextValue } from "./Field/Field";
export { TextInput } from "./TextInput/TextInput";
export { Select } from "./Select/Select";
export { TextArea } from "./TextArea/TextArea";
export { Tabs, type TabItem } from "./Tabs/Tabs";
export { SegmentedControl, MultiSegmentedControl, type SegmentItem } from "./SegmentedControl/SegmentedControl";
export { Banner } from "./Banner/Banner";
export { Modal } from "./Modal/Modal";
export { Pager } from "./Pager/Pager";
export { ListRow } from "./ListRow/ListRow";
export { StatTile } from "./StatTile/StatTile";
export { HeroCard } from "./HeroCard/HeroCard";
export { Gauge } from "./Gauge/Gauge";
export { Card } from "./Card/Card";
export { RadioOption } from "./RadioOption/RadioOption";
export { BarRow, Columns, StreakHeatmap, type Column } from "../readouts";
export { Popover, usePopover, type PopoverHandle, type PopoverOrigin } from "../Popover";
