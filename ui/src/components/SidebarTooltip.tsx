/** A label beside a sidebar entry, placed from where the pointer entered it. */
export function SidebarTooltip({ label, x, y }: { label: string; x: number; y: number }) {
  return (
    <div
      role="tooltip"
      className="pointer-events-none fixed z-[60] rounded-lg bg-orvik-surface-2 px-2.5 py-1.5 text-xs whitespace-nowrap text-white"
      style={{ left: x + 12, top: y - 8 }}
    >
      {label}
    </div>
  );
}
