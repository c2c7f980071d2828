import { invoke } from "./core";

export interface NotificationOptions {
  title: string;
  body?: string;
}

export const isPermissionGranted = (): Promise<boolean> =>
  invoke("notification.is_permission_granted");
export const requestPermission = (): Promise<NotificationPermission> =>
  invoke("notification.request_permission");
export const sendNotification = (
  options: NotificationOptions | string,
): Promise<void> =>
  invoke("notification.notify", {
    options: typeof options === "string" ? { title: options } : options,
  });
