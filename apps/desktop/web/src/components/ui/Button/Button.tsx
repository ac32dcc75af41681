// Buttons in their variants and sizes, and the square icon button with its label.
import { type ButtonHTMLAttributes, type Ref } from "react";
import { joinClasses } from "../../../lib/format";
import { Icon, type IconName } from "../../Icon";

export type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: "primary" | "secondary" | "ghost";
  size?: "default" | "small";
  ref?: Ref<HTMLButtonElement>;
};
export function Button({ variant = "secondary", size = "default", type = "button", className, ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={joinClasses(
        "button",
        `button--${variant}`,
        size === "small" && "button--small",
        "type-label",
        className,
      )}
      {...rest}
    />
  );
}

export function IconButton({
  icon,
  label,
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { icon: IconName; label: string }) {
  return (
    <button type="button" className={joinClasses("icon-button", className)} aria-label={label} title={label} {...rest}>
      <Icon name={icon} />
    </button>
  );
}
