/*
 * Opens an address with the signed-in user's rights. A process that is not elevated calls
 * ShellExecuteW itself; an elevated one goes through COM from Explorer's list of windows to the
 * desktop's folder view and its shell object, which then starts the browser. A step that fails
 * ends the walk with false, and the holders release what was gathered up to there.
 */
#include "UnelevatedOpen.h"

#include "Elevation.h"

#include <windows.h>

#include <exdisp.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <utility>

namespace velmora::platform {

namespace {

// Releases the interface it holds.
template <class T> class Com {
public:
    Com() = default;
    ~Com() {
        if (p_)
            p_->Release();
    }
    // A copy would release the same interface twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    // The callee overwrites the pointer without releasing what was held, so pass this only while
    // the holder is empty.
    T** out() { return &p_; }
    void** outVoid() { return reinterpret_cast<void**>(&p_); }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A VARIANT holding text, freed when it goes.
class TextVariant {
public:
    explicit TextVariant(const wchar_t* text) {
        VariantInit(&v_);
        v_.vt = VT_BSTR;
        v_.bstrVal = SysAllocString(text);
    }
    ~TextVariant() { VariantClear(&v_); }
    TextVariant(const TextVariant&) = delete;
    TextVariant& operator=(const TextVariant&) = delete;
    const VARIANT& get() const { return v_; }

private:
    VARIANT v_;
};

// The desktop window's folder view, through Explorer's own process: what it starts runs with
// Explorer's token.
bool openThroughShellWindows(const std::wstring& url) {
    Com<IShellWindows> windows;
    // The local server is Explorer's; an object inside this process would run elevated.
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.outVoid())))
        return false;
    VARIANT desktop;
    VariantInit(&desktop);
    desktop.vt = VT_I4;
    desktop.lVal = CSIDL_DESKTOP;
    // Stays VT_EMPTY: the search is given no root folder.
    VARIANT none;
    VariantInit(&none);
    long window = 0;
    Com<IDispatch> found;
    // S_FALSE: no desktop window is registered.
    if (windows->FindWindowSW(&desktop, &none, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                              found.out()) != S_OK ||
        !found)
        return false;
    Com<IServiceProvider> services;
    if (FAILED(found->QueryInterface(IID_IServiceProvider, services.outVoid())))
        return false;
    Com<IShellBrowser> browser;
    if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.outVoid())))
        return false;
    Com<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(view.out())) || !view)
        return false;
    Com<IDispatch> background;
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.outVoid())))
        return false;
    Com<IShellFolderViewDual> folderView;
    if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.outVoid())))
        return false;
    Com<IDispatch> application;
    if (FAILED(folderView->get_Application(application.out())) || !application)
        return false;
    Com<IShellDispatch2> shell;
    if (FAILED(application->QueryInterface(IID_IShellDispatch2, shell.outVoid())))
        return false;
    // ShellExecute takes the address as a BSTR, which stays the caller's and is freed after the
    // call.
    BSTR file = SysAllocString(url.c_str());
    if (!file)
        return false;
    const TextVariant noArguments(L"");
    const TextVariant noFolder(L"");
    const TextVariant verb(L"open");
    VARIANT show;
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    const HRESULT result =
        shell->ShellExecute(file, noArguments.get(), noFolder.get(), verb.get(), show);
    SysFreeString(file);
    // Success means that the shell took the request, not that a browser window appeared.
    return SUCCEEDED(result);
}

} // namespace

bool openThroughDesktopShell(const std::wstring& url) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // RPC_E_CHANGED_MODE: this thread already uses COM in another mode, which serves as well.
    if (FAILED(init) && init != RPC_E_CHANGED_MODE)
        return false;
    // The walk is a function of its own so that its interfaces are released before CoUninitialize
    // below.
    const bool opened = openThroughShellWindows(url);
    // S_FALSE, from a thread that already had COM in this mode, is a success too and needs its own
    // CoUninitialize. RPC_E_CHANGED_MODE added no count, so uninitialising then would take away
    // one that belongs to other code.
    if (SUCCEEDED(init))
        CoUninitialize();
    return opened;
}

bool openUnelevated(const std::wstring& url) {
    // ShellExecuteW returns a number in the guise of a handle, and only values above 32 mean
    // success: 2, file not found, gives false.
    if (!files::processIsElevated())
        return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr,
                                                       nullptr, SW_SHOWNORMAL)) > 32;
    return openThroughDesktopShell(url);
}

} // namespace velmora::platform
