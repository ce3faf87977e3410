/*
 * Ties the application object to the process-wide instance lock. The constructor publishes the
 * lock through g_hInstanceMutex and records whether another process held it. InitInstance then
 * ends early in that case, after activating the running window. Otherwise it registers resources,
 * installs the worker hooks, creates the document template's frame and view, and shows the main
 * window.
 */
#include "app/q17_app.h"

#include <cstdio>
#include <string>

#include "app/main_frame.h"
#include "app/q17_doc.h"
#include "app/q17_view.h"
#include "app/wizard_globals.h"
#include "app/worker_hooks.h"
#include "package/builtin_constants.h"
#include "ui/resources.h"

gui::CInstanceLock* g_hInstanceMutex = nullptr;
bool g_bOtherInstance = false;

namespace {
constexpr UINT kDocTemplateId = 128;
constexpr std::string_view kInstanceName = "Q17";
constexpr std::string_view kTitleOfRunningInstance = "VQ20/VQ2X UpdateTool V.";
}  // namespace

void ReleaseInstanceLock() {
    if (g_hInstanceMutex != nullptr) g_hInstanceMutex->Release();
}

CQ17App::CQ17App(const WorkerHooks& hooks) : m_instanceLock(kInstanceName), m_hooks(hooks) {
    g_hInstanceMutex = &m_instanceLock;
    g_bOtherInstance = m_instanceLock.AlreadyExists();
}

CQ17App::~CQ17App() {
    // Cleared so that ReleaseInstanceLock does nothing once the lock member is destroyed.
    g_hInstanceMutex = nullptr;
}

BOOL CQ17App::InitInstance() {
    if (g_bOtherInstance) {
        gui::CInstanceLock::ActivateRunningInstance(kInstanceName, kTitleOfRunningInstance);
        return FALSE;
    }
    // Only a warning on stderr; start-up goes on with those keys.
    if (kBuiltInKeysAreDevelopmentKeys) {
        std::fputs(
            "vqupdate: built with the public development key set: it accepts packages that anyone "
            "can sign;"
            " build the updater you hand out with your own key set (VQ_KEYS_DIR)\n",
            stderr);
    }
    ui::RegisterResources();
    // The hooks are set before the window is shown, because showing the view starts the
    // initialisation worker that reads them.
    SetWorkerHooks(m_hooks);
    AddDocTemplate(CSingleDocTemplate::Make<CQ17Doc, CMainFrame, CQ17View>(kDocTemplateId));
    if (!OnFileNew()) return FALSE;
    m_pMainWnd->ShowWindow(SW_SHOW);
    m_pMainWnd->UpdateWindow();
    return TRUE;
}

int CQ17App::ExitInstance() {
    return EndProgram(CWinApp::ExitInstance());
}

bool CQ17App::IsInProtectedState() const {
    return ::IsProtectedState(g_nWizardState);
}
