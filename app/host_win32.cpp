// Win32 window host: a top-level window filled by the Internet Explorer
// WebBrowser control (CLSID_WebBrowser, ieframe.dll), embedded through OLE with
// a client site of our own. Built only into the Windows program by the
// mingw-w64 cross compiler (cmake/windows-program.cmake), against ole32,
// oleaut32, uuid, advapi32, user32 and gdi32, all parts of Windows itself.
//
// The loop is a plain GetMessageW loop on the thread that called `create`.
// A wake is a private message posted to the window (not to the thread: thread
// messages are dropped while a modal loop, such as a window move or an engine
// dialog, pumps the queue), which drains the queue; ending the loop is
// PostQuitMessage.
#include <exdisp.h>
#include <mshtmhst.h>
#include <ole2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "base/window_host.hpp"
#include "platform/windows/text.hpp"

namespace {

// A step of the window's creation that failed, on standard error with the
// code the system gave (the caller then ends with "cannot create the
// window"): false, for the caller to return.
bool failedAt(const char* step, unsigned long code) {
  std::fprintf(stderr, "window: %s failed (0x%08lx)\n", step, code);
  return false;
}

constexpr UINT kRunQueued = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"KestruneHostWindow";
constexpr wchar_t kEmulationKey[] =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
// IE11 edge mode for pages that declare a standards DOCTYPE, as ours do;
// without the value the control renders as IE7 and the entry page falls back
// to the legacy page.
constexpr DWORD kIe11Standards = 11000;
// The icon group in app/resources/ardentix.rc.in.
constexpr WORD kIconId = 1;

// The emulation value is keyed by the executable's file name alone, so it
// follows a renamed copy of the program. Written at every start: the value may
// have been removed, and a failure must be known before a window is shown.
bool setBrowserEmulation() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return false;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // truncated: long-path installs exceed MAX_PATH
  }
  const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);

  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kEmulationKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD mode = kIe11Standards;
  LONG rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), sizeof mode);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

struct Keystroke {
  UINT key;
  bool ctrl;
  bool alt;
};

// Keys with which the engine would act as a general browser rather than as
// the face of this program: new window, open address, print, save, find,
// favourites and history panes, reload (a reload mid-installation restarts the
// wizard at its first page while the installation carries on), history
// navigation away from the one page, and zoom (the layout is made for 600 ×
// 600). Editing keys, Tab and Enter stay with the page. Backspace stays too:
// it edits text, and the wizard never navigates, so there is no page to go
// back to.
constexpr Keystroke kSwallowedKeys[] = {
    {'N', true, false},  // new browser window
    {'O', true, false},  // open an address
    {'L', true, false},
    {'P', true, false},  // print
    {'S', true, false},  // save the page
    {'F', true, false},  // find
    {VK_F3, false, false},
    {'E', true, false},  // search, favourites, history, feeds panes
    {'D', true, false},
    {'I', true, false},
    {'H', true, false},
    {'J', true, false},
    {'R', true, false},  // reload
    {VK_F5, false, false},
    {VK_F5, true, false},
    {VK_BROWSER_REFRESH, false, false},
    {VK_LEFT, false, true},  // back, forward, home page
    {VK_RIGHT, false, true},
    {VK_HOME, false, true},
    {VK_BROWSER_BACK, false, false},
    {VK_BROWSER_FORWARD, false, false},
    {VK_BROWSER_HOME, false, false},
    {VK_BROWSER_SEARCH, false, false},
    {VK_BROWSER_FAVORITES, false, false},
    {'0', true, false},  // zoom
    {VK_NUMPAD0, true, false},
    {VK_OEM_PLUS, true, false},
    {VK_OEM_MINUS, true, false},
    {VK_ADD, true, false},
    {VK_SUBTRACT, true, false},
    {VK_F7, false, false},   // caret browsing
    {VK_F11, false, false},  // full screen, developer tools
    {VK_F12, false, false},
};

bool isSwallowed(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool alt = GetKeyState(VK_MENU) < 0;
  for (const Keystroke& k : kSwallowedKeys)
    if (k.key == msg.wParam && k.ctrl == ctrl && k.alt == alt) return true;
  return false;
}

// The one object the control sees as its container: client site, in-place
// site, frame and UI handler. The frame has no menus, tool bars or status
// bar, so most of its duties are polite refusals.
class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDocHostUIHandler {
 public:
  explicit BrowserSite(HWND window) : m_window(window) {}

  void attach(IOleObject* browser) { m_browser = browser; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame)
      *out = static_cast<IOleInPlaceFrame*>(this);
    else if (riid == IID_IDocHostUIHandler)
      *out = static_cast<IDocHostUIHandler*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&m_refs);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IOleClientSite: nothing is ever saved, and there is no container document.
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (shared by the in-place site and the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
    if (!out) return E_POINTER;
    *out = m_window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite: the control always covers the whole client area.
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    if (!frame || !doc || !pos || !clip || !info) return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *doc = nullptr;  // the frame is the only UI window
    GetClientRect(m_window, pos);
    *clip = *pos;
    info->fMDIApp = FALSE;
    info->hwndFrame = m_window;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT pos) override {
    IOleInPlaceObject* inPlace = nullptr;
    if (m_browser && SUCCEEDED(m_browser->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
      inPlace->SetObjectRects(pos, pos);
      inPlace->Release();
    }
    return S_OK;
  }

  // IOleInPlaceUIWindow and IOleInPlaceFrame: no tool space, no menus.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDocHostUIHandler
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    return S_OK;  // "shown by the host": the engine's menu (View source, Back, Print...) never appears
  }
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
    if (!info) return E_POINTER;
    // No sunken 3-D edge around the page: it fills the window as its face.
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_DISABLE_HELP_MENU | DOCHOSTUIFLAG_THEME;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                   IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg, const GUID*, DWORD) override {
    return msg && isSwallowed(*msg) ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key) *key = nullptr;
    return S_FALSE;  // the engine's own settings
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** out) override {
    if (out) *out = nullptr;
    return S_FALSE;  // no window.external: the pages reach the program over HTTP only
  }
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
    if (out) *out = nullptr;
    return S_FALSE;
  }

 private:
  ~BrowserSite() = default;

  LONG m_refs = 1;
  HWND m_window;
  IOleObject* m_browser = nullptr;  // not owned: the host holds it and detaches the site first
};

class Win32Host final : public WindowHost {
 public:
  bool create(const WindowSettings& s) override {
    if (HRESULT hr = OleInitialize(nullptr); FAILED(hr)) return failedAt("OleInitialize", hr);
    if (!setBrowserEmulation()) return failedAt("the browser emulation value", GetLastError());

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      return failedAt("RegisterClassExW", GetLastError());

    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    if (s.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    const DWORD exStyle = 0;
    RECT frame{0, 0, s.width, s.height};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Centred on the primary screen, but never with the title bar above its
    // top edge, where the window could not be moved back.
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    if (x < 0) x = 0;
    if (y < 0) y = 0;

    const std::wstring title = toWide(s.title).value_or(std::wstring());
    m_window = CreateWindowExW(exStyle, kWindowClass, title.c_str(), style, x, y, width, height, nullptr, nullptr,
                               instance, this);
    if (!m_window) return failedAt("CreateWindowExW", GetLastError());

    if (!embedBrowser(s.url)) {
      DestroyWindow(m_window);
      m_window = nullptr;
      return false;
    }

    ShowWindow(m_window, SW_SHOWNORMAL);
    UpdateWindow(m_window);
    SetForegroundWindow(m_window);
    SetFocus(m_window);  // passed on to the page by WM_SETFOCUS

    // From here on a wake posts; what was queued before waits no longer. (A
    // wake that found no window yet queued its function before this store.)
    m_postTo = m_window;
    PostMessageW(m_window, kRunQueued, 0, 0);
    return true;
  }

 protected:
  void runLoop() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Ctrl + wheel zooms the page, which the fixed layout does not survive;
      // the wheel never reaches the accelerator hooks below.
      if (msg.message == WM_MOUSEWHEEL && (GET_KEYSTATE_WPARAM(msg.wParam) & MK_CONTROL)) continue;
      // The control's own keyboard handling (Tab between fields, Enter on a
      // button, Ctrl+C) runs only if the host's loop offers it the keys first.
      if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST && m_activeObject &&
          (msg.hwnd == m_window || IsChild(m_window, msg.hwnd)) && m_activeObject->TranslateAccelerator(&msg) == S_OK)
        continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // If the post fails (a full queue), the function waits for the next one.
  void wakeLoop() override {
    if (HWND window = m_postTo) PostMessageW(window, kRunQueued, 0, 0);
  }

  void endLoop() override { PostQuitMessage(0); }

 private:
  bool embedBrowser(const std::string& url) {
    m_site = new BrowserSite(m_window);
    if (HRESULT hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                      reinterpret_cast<void**>(&m_browser));
        FAILED(hr))
      return failedAt("the WebBrowser control", hr);
    m_site->attach(m_browser);
    if (HRESULT hr = m_browser->SetClientSite(static_cast<IOleClientSite*>(m_site)); FAILED(hr))
      return failedAt("SetClientSite", hr);
    OleSetContainedObject(m_browser, TRUE);

    RECT area;
    GetClientRect(m_window, &area);
    if (HRESULT hr = m_browser->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(m_site), 0,
                                       m_window, &area);
        FAILED(hr))
      return failedAt("the control's in-place activation", hr);
    if (HRESULT hr = m_browser->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_web)); FAILED(hr))
      return failedAt("IWebBrowser2", hr);
    m_browser->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&m_activeObject));

    // A file dropped on the window would replace the wizard with that file.
    m_web->put_RegisterAsDropTarget(VARIANT_FALSE);
    // Script-error and other engine dialogs are for developers; the pages
    // draw their own dialogs and never call alert or confirm.
    m_web->put_Silent(VARIANT_TRUE);

    const std::wstring wide = toWide(url).value_or(std::wstring());
    BSTR address = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    VARIANT none;
    VariantInit(&none);
    HRESULT hr = m_web->Navigate(address, &none, &none, &none, &none);
    SysFreeString(address);
    return SUCCEEDED(hr);
  }

  void releaseBrowser() {
    if (m_activeObject) m_activeObject->Release();
    m_activeObject = nullptr;
    if (m_web) m_web->Release();
    m_web = nullptr;
    if (m_browser) {
      m_browser->Close(OLECLOSE_NOSAVE);
      m_browser->SetClientSite(nullptr);
      m_browser->Release();
    }
    m_browser = nullptr;
    if (m_site) {
      m_site->attach(nullptr);
      m_site->Release();
    }
    m_site = nullptr;
  }

  void resizeBrowser() {
    if (!m_browser) return;
    RECT area;
    GetClientRect(m_window, &area);
    IOleInPlaceObject* inPlace = nullptr;
    if (SUCCEEDED(m_browser->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
      inPlace->SetObjectRects(&area, &area);
      inPlace->Release();
    }
  }

  // The keyboard focus belongs to the page: UI activation hands it to the
  // document's own window.
  void focusBrowser() {
    if (!m_browser) return;
    RECT area;
    GetClientRect(m_window, &area);
    m_browser->DoVerb(OLEIVERB_UIACTIVATE, nullptr, static_cast<IOleClientSite*>(m_site), 0, m_window, &area);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* created = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* host = reinterpret_cast<Win32Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (host) {
      switch (message) {
        case kRunQueued: host->runQueued(); return 0;
        case WM_SIZE: host->resizeBrowser(); return 0;
        case WM_SETFOCUS: host->focusBrowser(); return 0;
        case WM_DESTROY:
          host->m_postTo = nullptr;
          host->releaseBrowser();
          SetWindowLongPtrW(window, GWLP_USERDATA, 0);
          PostQuitMessage(0);
          return 0;
        default: break;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HWND m_window = nullptr;
  BrowserSite* m_site = nullptr;
  IOleObject* m_browser = nullptr;
  IWebBrowser2* m_web = nullptr;
  IOleInPlaceActiveObject* m_activeObject = nullptr;
  // The window, once the control in it is ready, until it is destroyed; read
  // by wakes from request threads.
  std::atomic<HWND> m_postTo{nullptr};
};

}  // namespace

std::unique_ptr<WindowHost> newWin32Host() { return std::make_unique<Win32Host>(); }
