import { useEffect, useRef, useState } from "react";
import { useAuth } from "../account/AuthContext";
import { REDIRECT_INITIATED } from "../account/authService";
import { invoke } from "../host/core";
import { errorText } from "../ui/errorText";
import { cn, Icon } from "../ui/kit";
import { useToast } from "../ui/toast";

// The workspace's pages, named as its navigation names them.
export const WORKSPACE_SECTIONS = ["Meetings", "Context library", "Settings"];

export function avatarInitials(name?: string | null, email?: string | null): string {
  const source = name?.trim() || email?.trim() || "";
  const letters = source
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word.charAt(0))
    .join("")
    .toUpperCase();
  return letters || "?";
}

interface AvatarProps {
  src?: string | null;
  name?: string | null;
  email?: string | null;
  className?: string;
}

// The photo, else the initials; a photo that fails to load falls back to the initials too.
export function Avatar({ src, name, email, className = "" }: AvatarProps) {
  const [broken, setBroken] = useState<string | null>(null);
  const label = name?.trim() || email?.trim() || "Profile";
  if (src && broken !== src)
    return (
      <img
        className={cn("avatar", className)}
        src={src}
        alt={name?.trim() || "Profile"}
        referrerPolicy="no-referrer"
        onError={() => setBroken(src)}
      />
    );
  return (
    <span className={cn("avatar avatar-initials", className)} role="img" aria-label={label}>
      {avatarInitials(name, email)}
    </span>
  );
}

function GoogleMark() {
  return (
    <svg className="google-mark" viewBox="0 0 24 24" width="14" height="14" aria-hidden="true" fill="currentColor">
      <path d="M22.56 12.25c0-.78-.07-1.53-.2-2.25H12v4.26h5.92a5.06 5.06 0 0 1-2.2 3.32v2.77h3.57c2.08-1.92 3.27-4.74 3.27-8.1z" />
      <path d="M12 23c2.97 0 5.46-.98 7.28-2.66l-3.57-2.77c-.98.66-2.23 1.06-3.71 1.06-2.86 0-5.29-1.93-6.16-4.53H2.18v2.84A11 11 0 0 0 12 23z" />
      <path d="M5.84 14.09a6.6 6.6 0 0 1 0-4.18V7.07H2.18a11 11 0 0 0 0 9.86l3.66-2.84z" />
      <path d="M12 5.38c1.62 0 3.06.56 4.21 1.64l3.15-3.15A10.96 10.96 0 0 0 12 1 11 11 0 0 0 2.18 7.07l3.66 2.84C6.71 7.31 9.14 5.38 12 5.38z" />
    </svg>
  );
}

// Starting the browser redirect is reported as a failure by design: the page is leaving.
const isRedirectStart = (failure: unknown) => failure instanceof Error && failure.message === REDIRECT_INITIATED;

export function UserMenu({ onViewSessionHistory }: { onViewSessionHistory?: () => void }) {
  const { user, userData, loading, error, signIn, signOut } = useAuth();
  const { showToast } = useToast();
  const [open, setOpen] = useState(false);
  const [signingIn, setSigningIn] = useState(false);
  // The account error a failed Sign Out leaves behind is told by the toast; the menu stays, so
  // that the user can try again (and does not blink while the failure travels back).
  const [signingOut, setSigningOut] = useState(false);
  const [signOutFailure, setSignOutFailure] = useState<unknown>(null);
  const busy = useRef(false);
  const container = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (container.current && event.target instanceof Node && !container.current.contains(event.target)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  if (!user) {
    const startSignIn = async () => {
      if (busy.current) return;
      busy.current = true;
      setSigningIn(true);
      try {
        await signIn();
      } catch (failure) {
        if (!isRedirectStart(failure))
          showToast("Couldn't sign in", errorText(failure, "We couldn't sign you in. Please try again."), "error");
      } finally {
        busy.current = false;
        setSigningIn(false);
      }
    };
    const waiting = loading || signingIn;
    return (
      <button type="button" className="header-sign-in" disabled={waiting} onClick={() => void startSignIn()}>
        {waiting ? <Icon name="loading" className="kit-spin" /> : <GoogleMark />}
        <span>{waiting ? "Signing in..." : "Sign In"}</span>
      </button>
    );
  }

  if (loading)
    return (
      <div className="user-menu-placeholder" aria-label="Loading your profile">
        <span className="user-menu-pulse" />
      </div>
    );

  if (!userData || (error && !signingOut && error !== signOutFailure))
    return (
      <div className="user-menu-problem" title={error?.message ?? "Your profile could not be loaded."}>
        <span>!</span>
      </div>
    );

  const openWorkspace = async () => {
    setOpen(false);
    try {
      await invoke("open_workspace");
    } catch (failure) {
      showToast("Workspace unavailable", errorText(failure, "The workspace could not be opened."), "error");
    }
  };

  const leave = async () => {
    setSigningOut(true);
    try {
      await signOut();
      setOpen(false);
    } catch (failure) {
      setSignOutFailure(failure);
      showToast("Couldn't sign out", "We couldn't sign you out. Check your connection and try again.", "error");
    } finally {
      setSigningOut(false);
    }
  };

  const photo = user.photoURL || userData.photoURL;
  return (
    <div className="user-menu" ref={container}>
      <button
        type="button"
        className="user-menu-button"
        aria-label="Profile settings"
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
      >
        <Avatar src={photo} name={userData.displayName} email={userData.email} className="avatar-20" />
        <Icon name="down" className={cn("user-menu-chevron", open && "is-open")} />
      </button>
      {open && (
        <div className="user-menu-dropdown" role="menu">
          <div className="user-menu-profile">
            <Avatar src={photo} name={userData.displayName} email={userData.email} className="avatar-32" />
            <div className="user-menu-identity">
              <div className="user-menu-name">{userData.displayName}</div>
              <div className="user-menu-email">{userData.email}</div>
            </div>
          </div>
          <button type="button" role="menuitem" className="user-menu-row" onClick={() => void openWorkspace()}>
            <Icon name="sliders" className="user-menu-workspace-icon" />
            <span>{WORKSPACE_SECTIONS.join(" · ")}</span>
          </button>
          {onViewSessionHistory && (
            <button
              type="button"
              role="menuitem"
              className="user-menu-row"
              onClick={() => {
                setOpen(false);
                onViewSessionHistory();
              }}
            >
              <Icon name="clock" className="user-menu-history-icon" />
              <span className="user-menu-row-text">Session History</span>
              <Icon name="right" />
            </button>
          )}
          <button type="button" role="menuitem" className="user-menu-sign-out" onClick={() => void leave()}>
            <Icon name="signOut" />
            <span>Sign Out</span>
          </button>
        </div>
      )}
    </div>
  );
}
