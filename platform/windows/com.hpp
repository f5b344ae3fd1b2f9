// COM as the Windows platform files use it (the WMI process query, the Task
// Scheduler): the apartment of one call, interface pointers, BSTRs and
// VARIANTs that free themselves. Relies on ole32 and oleaut32, and on
// platform/windows/text.
#pragma once

#include <windows.h>
// windows.h first: the COM headers need its types.
#include <objbase.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/windows/text.hpp"

// COM for the calling thread, for the time of one call. A thread that its
// owner already made single-threaded (RPC_E_CHANGED_MODE) still has COM, but
// that initialisation is not ours to undo.
class ComScope {
 public:
  ComScope() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_release = SUCCEEDED(hr);
    m_usable = m_release || hr == RPC_E_CHANGED_MODE;
  }
  ~ComScope() {
    if (m_release) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return m_usable; }

 private:
  bool m_release = false;
  bool m_usable = false;
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (m_p != nullptr) m_p->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }
  T** out() { return &m_p; }

 private:
  T* m_p = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const wchar_t* text) : m_b(SysAllocString(text)) {}
  explicit Bstr(const std::wstring& text) : m_b(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(m_b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return m_b; }
  // For a call that hands one back.
  BSTR* out() {
    SysFreeString(m_b);
    m_b = nullptr;
    return &m_b;
  }
  std::string text() const {
    return m_b == nullptr ? std::string() : toUtf8(std::wstring_view(m_b, SysStringLen(m_b)));
  }

 private:
  BSTR m_b = nullptr;
};

class Variant {
 public:
  Variant() { VariantInit(&m_v); }
  // A VT_BSTR holding `text`.
  explicit Variant(const wchar_t* text) : Variant() {
    m_v.vt = VT_BSTR;
    m_v.bstrVal = SysAllocString(text);
  }
  ~Variant() { VariantClear(&m_v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* out() { return &m_v; }
  const VARIANT& get() const { return m_v; }
  std::string text() const {
    if (m_v.vt != VT_BSTR || m_v.bstrVal == nullptr) return {};  // VT_NULL: the system gives none
    return toUtf8(std::wstring_view(m_v.bstrVal, SysStringLen(m_v.bstrVal)));
  }
  bool isNumber() const { return m_v.vt == VT_I4 || m_v.vt == VT_UI4 || m_v.vt == VT_INT || m_v.vt == VT_UINT; }
  std::uint32_t number() const {
    // WMI carries uint32 properties as VT_I4.
    switch (m_v.vt) {
      case VT_I4: return static_cast<std::uint32_t>(m_v.lVal);
      case VT_UI4: return m_v.ulVal;
      case VT_INT: return static_cast<std::uint32_t>(m_v.intVal);
      case VT_UINT: return m_v.uintVal;
      default: return 0;
    }
  }

 private:
  VARIANT m_v;
};
