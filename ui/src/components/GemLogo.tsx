export function GemLogo({ size = 36, className }: { size?: number; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" className={className} aria-hidden="true">
      <polygon points="32,4 52,28 12,28" fill="#A855F7" />
      <polygon points="12,28 32,60 22,28" fill="#7C3AED" />
      <polygon points="22,28 32,60 42,28" fill="#8B5CF6" />
      <polygon points="42,28 32,60 52,28" fill="#6D28D9" />
      <polygon points="32,4 12,28 22,28 32,10" fill="#C084FC" opacity={0.5} />
      <polygon points="32,4 52,28 42,28 32,10" fill="#5B21B6" opacity={0.5} />
    </svg>
  );
}
