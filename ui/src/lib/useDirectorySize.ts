import { useEffect, useState } from "react";
import { getDirectorySize } from "./commands";

/**
 * The size in bytes of a local folder as the back end measures it, asked again whenever the folder or
 * `refresh` changes; null while there is no folder, before the answer and after a failure.
 */
export function useDirectorySize(dirPath: string | undefined, refresh?: unknown): number | null {
  const [size, setSize] = useState<number | null>(null);
  useEffect(() => {
    if (!dirPath) {
      setSize(null);
      return;
    }
    let current = true;
    getDirectorySize(dirPath).then(
      (bytes) => current && setSize(bytes),
      () => current && setSize(null),
    );
    return () => {
      current = false;
    };
  }, [dirPath, refresh]);
  return size;
}
