// HAND-WRITTEN: the argument and answer types of commands whose records the backend does not yet
// describe field by field. Everything else in the command map is written from the backend's field
// lists (commands.ts); when a record gains a field list there, its entry here goes.
export type BindingOption = { id: string; warning: string | null };
export type BindingChoices = { current: string; options: BindingOption[] };
export type CodeAppItem = {
  app: string;
  class: string;
  style: string | null;
  shipped: boolean;
  overridden: boolean;
};
export type HotkeyHealth = {
  delivered: number;
  dropped: number;
  silence_ms: number;
  idle_ms: number;
  available: boolean;
};

export type UndescribedCommands = {
  get_binding: { args: Record<string, never>; answer: BindingChoices };
  set_binding: { args: { key: string }; answer: BindingChoices };
  code_apps: { args: Record<string, never>; answer: CodeAppItem[] };
  hotkey_health: { args: Record<string, never>; answer: HotkeyHealth };
};
