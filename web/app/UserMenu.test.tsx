import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";

// The SDK's side of the account provider, for the tests that mount the real one.
const sdk = vi.hoisted(() => ({
  user: { uid: "ada", photoURL: null, getIdToken: async () => "token-ada" },
  signOut: async (): Promise<void> => {},
}));
vi.mock("../account/authService", () => ({
  REDIRECT_INITIATED: "Redirect initiated",
  authService: {
    currentUser: () => sdk.user,
    syncUserDocument: async () => {},
    clearCache: () => {},
    getUserData: async (uid: string) => ({ uid, email: "ada@example.com", displayName: "Ada Lovelace", photoURL: "", activeSessionId: null }),
    signOut: () => sdk.signOut(),
    onAuthStateChange: (listener: (user: unknown) => void) => (listener(sdk.user), () => {}),
    onIdTokenChange: () => () => {},
    watchUserDocument: () => () => {},
  },
}));

const { Avatar, UserMenu } = await import("./UserMenu");
const { AuthProvider } = await import("../account/AuthContext");
const { ToastContextProvider } = await import("../ui/toast");
const { authValue, deferred, renderWithAccount, toastTitles } = await import("../testing/render");

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
});

describe("signed out", () => {
  it("starts one sign-in for two quick presses and shows it running", async () => {
    const running = deferred();
    const auth = authValue({ userData: null, signIn: vi.fn(() => running.promise) });
    renderWithAccount(<UserMenu />, { auth });
    const button = screen.getByRole("button", { name: /Sign In/ });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(auth.signIn).toHaveBeenCalledTimes(1);
    expect(button.textContent).toBe("Signing in...");
    expect(button).toHaveProperty("disabled", true);
    await act(async () => running.resolve());
    expect(button.textContent).toBe("Sign In");
  });

  it.each([
    ["a failure", new Error("Token exchange failed (400 Bad Request): nope"), ["Couldn't sign in"]],
    ["the browser redirect starting", new Error("Redirect initiated"), []],
  ])("toasts %s only when it is one", async (_, failure, toasts) => {
    const auth = authValue({ userData: null, signIn: vi.fn(async () => Promise.reject(failure)) });
    renderWithAccount(<UserMenu />, { auth });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Sign In/ })));
    expect(toastTitles()).toEqual(toasts);
    expect(screen.getByRole("button", { name: /Sign In/ })).toHaveProperty("disabled", false);
  });
});

describe("signed in", () => {
  it("shows the error box, titled with the error, while the document is missing or failed", () => {
    const failed = renderWithAccount(<UserMenu />, { auth: authValue({ error: new Error("Unable to connect to the server.") }) });
    expect(failed.container.querySelector(".user-menu-problem")?.getAttribute("title")).toBe("Unable to connect to the server.");
    failed.update({ auth: authValue() });
    expect(failed.container.querySelector(".user-menu-problem")).toBeNull();
    expect(screen.getByRole("button", { name: "Profile settings" })).toBeTruthy();
  });

  it("opens with the profile and closes on Escape and on an outside press", () => {
    renderWithAccount(<UserMenu onViewSessionHistory={() => {}} />);
    const button = screen.getByRole("button", { name: "Profile settings" });
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("Ada Lovelace")).toBeTruthy();
    expect(screen.getByText("Session History")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("names the workspace's pages in its workspace row as the workspace's navigation does", async () => {
    const { PAGES } = await import("../workspace/WorkspaceDashboard");
    renderWithAccount(<UserMenu />);
    fireEvent.click(screen.getByRole("button", { name: "Profile settings" }));
    expect(screen.getAllByRole("menuitem")[0]?.textContent).toBe(PAGES.map((page) => page.name).join(" · "));
  });

  it("hides the history row without its handler", () => {
    renderWithAccount(<UserMenu />);
    fireEvent.click(screen.getByRole("button", { name: "Profile settings" }));
    expect(screen.queryByText("Session History")).toBeNull();
  });

  it("closes before opening the workspace and explains a failure", async () => {
    host.handlers.open_workspace = () => {
      throw "The workspace window could not be created";
    };
    renderWithAccount(<UserMenu />);
    fireEvent.click(screen.getByRole("button", { name: "Profile settings" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /Meetings/ }));
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(toastTitles()).toEqual(["Workspace unavailable"]));
    expect(host.calls.map((call) => call.cmd)).toContain("open_workspace");
  });

  it("keeps the menu open when signing out fails", async () => {
    const auth = authValue({ signOut: vi.fn(async () => Promise.reject(new Error("offline"))) });
    renderWithAccount(<UserMenu />, { auth });
    fireEvent.click(screen.getByRole("button", { name: "Profile settings" }));
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Sign Out" })));
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(toastTitles()).toEqual(["Couldn't sign out"]);
  });
});

describe("under the real account provider", () => {
  it("keeps the menu open with its rows after a failed Sign Out, with the toast", async () => {
    sdk.signOut = () => Promise.reject(new Error("offline"));
    render(
      <AuthProvider>
        <ToastContextProvider>
          <UserMenu onViewSessionHistory={() => {}} />
        </ToastContextProvider>
      </AuthProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Profile settings" }));
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Sign Out" })));
    await waitFor(() => expect(toastTitles()).toEqual(["Couldn't sign out"]));
    expect(screen.getAllByRole("menuitem").map((row) => row.textContent)).toEqual(["Meetings · Context library · Settings", "Session History", "Sign Out"]);
    expect(document.querySelector(".user-menu-problem")).toBeNull();
  });
});

describe("Avatar", () => {
  it.each([
    [{ name: "Ada Lovelace King" }, "AL"],
    [{ name: "  ", email: "grace@example.com" }, "G"],
    [{}, "?"],
  ])("shows initials for %o", (props, initials) => {
    render(<Avatar {...props} />);
    expect(screen.getByRole("img").textContent).toBe(initials);
  });

  it("falls back to initials when the photo fails to load, and sends no referrer", () => {
    render(<Avatar src="https://photos.example/ada.png" name="Ada" />);
    const image = screen.getByRole("img") as HTMLImageElement;
    expect(image.getAttribute("referrerpolicy")).toBe("no-referrer");
    fireEvent.error(image);
    expect(screen.getByRole("img").textContent).toBe("A");
  });
});

