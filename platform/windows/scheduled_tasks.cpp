// Windows side of installer/scheduled_tasks.hpp: the Task Scheduler 2.0 COM
// API. The scheduler's service (taskschd.dll, which COM takes from the path
// the machine's class registration gives, in the system folder) keeps the
// tasks; our folder is "\Kestrune". The accounts go by SID: SYSTEM as a
// service account, the Users group as a group, whose members each run the
// task as themselves. The folder and each task get a descriptor of our own:
// only SYSTEM and Administrators may change or delete them, every signed-in
// user may read them (a standard user who made a folder of that name first
// loses it to this descriptor). Relies on ole32, oleaut32 and taskschd's
// GUIDs, and on platform/windows/com and text.
#include <windows.h>
// windows.h first: the scheduler's header needs its types.
#include <taskschd.h>

#include "installer/scheduled_tasks.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/text.hpp"

namespace {

constexpr const wchar_t* kDescriptor = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;AU)";

// A folder or task that is not there: Windows answers the one, Wine the other.
bool missing(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

std::string failure(const std::string& what, HRESULT hr) { return systemError(what, static_cast<unsigned long>(hr)); }

// The scheduler on this machine, connected as this process.
struct Scheduler {
  ComScope com;
  ComPtr<ITaskService> service;
  ComPtr<ITaskFolder> root;
  std::string error;

  Scheduler() {
    if (!com.usable()) {
      error = "COM cannot be used on this thread";
      return;
    }
    HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                  reinterpret_cast<void**>(service.out()));
    if (FAILED(hr)) {
      error = failure("the Task Scheduler cannot be reached", hr);
      return;
    }
    Variant none;
    hr = service->Connect(none.get(), none.get(), none.get(), none.get());
    if (SUCCEEDED(hr)) hr = service->GetFolder(Bstr(L"\\").get(), root.out());
    if (FAILED(hr)) error = failure("the Task Scheduler cannot be reached", hr);
  }
  bool connected() const { return error.empty(); }

  // Our folder; S_OK and `folder` set, or the scheduler's answer (missing()
  // for a folder that is not there).
  HRESULT ourFolder(ComPtr<ITaskFolder>& folder) {
    return root->GetFolder(Bstr(toWide(kTaskFolderName).value_or(L"")).get(), folder.out());
  }
};

std::optional<std::wstring> wide(const std::string& text) { return toWide(text); }

}  // namespace

Status registerTask(const std::string& name, const std::string& xml, TaskAccount account) {
  const auto wideName = wide(name);
  const auto wideXml = wide(xml);
  if (!wideName || !wideXml) return Status::failure("not UTF-8: the task " + name);
  Scheduler scheduler;
  if (!scheduler.connected()) return Status::failure(scheduler.error);
  ComPtr<ITaskFolder> folder;
  HRESULT hr = scheduler.ourFolder(folder);
  if (missing(hr)) {
    Variant descriptor(kDescriptor);
    hr =
        scheduler.root->CreateFolder(Bstr(toWide(kTaskFolderName).value_or(L"")).get(), descriptor.get(), folder.out());
  } else if (SUCCEEDED(hr)) {
    // A folder found there may have been made by someone else first.
    const HRESULT secured = folder->SetSecurityDescriptor(Bstr(kDescriptor).get(), 0);
    if (FAILED(secured) && secured != E_NOTIMPL)
      return Status::failure(failure("the task folder cannot be secured", secured));
  }
  if (FAILED(hr)) return Status::failure(failure("the task folder cannot be made", hr));

  const bool system = account == TaskAccount::system;
  Variant user(toWide(system ? kSystemSid : kUsersGroupSid).value_or(L"").c_str());
  Variant password;
  Variant descriptor(kDescriptor);
  ComPtr<IRegisteredTask> registered;
  hr = folder->RegisterTask(Bstr(*wideName).get(), Bstr(*wideXml).get(), TASK_CREATE_OR_UPDATE, user.get(),
                            password.get(), system ? TASK_LOGON_SERVICE_ACCOUNT : TASK_LOGON_GROUP, descriptor.get(),
                            registered.out());
  if (FAILED(hr)) return Status::failure(failure("register the task " + name, hr));
  return Status::ok();
}

bool schedulerKeepsActions() {
#ifdef ARDENTIX_UNKEPT_TASK_ACTIONS
  return false;
#else
  return true;
#endif
}

std::optional<std::string> registeredTask(const std::string& name) {
  const auto wideName = wide(name);
  if (!wideName) return std::nullopt;
  Scheduler scheduler;
  ComPtr<ITaskFolder> folder;
  ComPtr<IRegisteredTask> task;
  Bstr xml;
  if (!scheduler.connected() || FAILED(scheduler.ourFolder(folder)) ||
      FAILED(folder->GetTask(Bstr(*wideName).get(), task.out())) || FAILED(task->get_Xml(xml.out())))
    return std::nullopt;
  return xml.text();
}

Status deleteTask(const std::string& name) {
  const auto wideName = wide(name);
  if (!wideName) return Status::ok();  // no such task can have been registered
  Scheduler scheduler;
  if (!scheduler.connected()) return Status::failure(scheduler.error);
  ComPtr<ITaskFolder> folder;
  HRESULT hr = scheduler.ourFolder(folder);
  if (missing(hr)) return Status::ok();
  if (FAILED(hr)) return Status::failure(failure("the task folder cannot be opened", hr));
  hr = folder->DeleteTask(Bstr(*wideName).get(), 0);
  if (FAILED(hr) && !missing(hr)) return Status::failure(failure("delete the task " + name, hr));
  // The folder goes with its last task: the scheduler refuses to delete a
  // folder that holds a task or a folder (Wine's cannot list its folders).
  ComPtr<IRegisteredTaskCollection> tasks;
  LONG left = 0;
  if (FAILED(folder->GetTasks(TASK_ENUM_HIDDEN, tasks.out())) || FAILED(tasks->get_Count(&left)) || left == 0)
    (void)scheduler.root->DeleteFolder(Bstr(toWide(kTaskFolderName).value_or(L"")).get(), 0);
  return Status::ok();
}
