/*
 * Sets up the server request that starts an import job. setParams first lets the base class add
 * the common parameters. It then attaches the CSV as form field importfile, passing its UTF-8 name
 * and, when set, the local path, and appends the client's import settings. An attachment that
 * cannot be read becomes kMsgFileUnreadable, with a message naming the file and its last file
 * detail; this happens either in setParams or later, when the transport reports
 * kTransportAttachRead. Every other transport code keeps the base mapping.
 */
#include "import/teskhttpimportexec.h"

#include <cerrno>
#include <cstddef>

#include "common/teskfailuretext.h"
#include "import/teskclientimport.h"

namespace {
constexpr const char* kTag = "TeskHttpImportExec";
}

TeskHttpImportExec::TeskHttpImportExec(TeskComClient* client) : TeskComHttp(client) {}

int TeskHttpImportExec::setParams(TeskParamList& params) {
  int r = TeskComHttp::setParams(params);
  if (r != 0) return r;
  auto* teskimport = static_cast<TeskClientImport*>(m_teskcomclient);

  if (!m_import_filepath.empty()) {
    r = m_http.addAttachFile("importfile", m_import_filepath.c_str(), "", "",
                             m_import_localpath.empty() ? nullptr : m_import_localpath.c_str());
    if (r != 0) {
      // errno is saved before getMessage and fileDetailHere can change it, so the debug line logs
      // the failed attach's errno.
      int saved_errno = errno;
      m_errmsg = m_teskcomclient->getMessage(
          kMsgFileUnreadable,
          TeskOptionMap{{"name", m_import_filepath}, {"detail", fileDetailHere()}});
      m_teskcomclient->writeDebugLog("[%s][%d]ret=[%d]errno=[%d]", kTag, __LINE__, r, saved_errno);
      return kMsgFileUnreadable;
    }
  }

  // An empty setting sends no parameter at all.
  auto addIfSet = [&params](const char* name, const std::string& value) {
    if (!value.empty()) params.push_back({name, value});
  };
  addIfSet("char_code", teskimport->m_char_code);
  addIfSet("char_sep", teskimport->m_char_sep);
  if (teskimport->m_title_header == "on") {
    params.push_back({"title_except", "1"});
  } else if (teskimport->m_title_header == "off") {
    params.push_back({"title_except", "0"});
  }
  params.push_back({"save_setting", "off"});
  addIfSet("proc_type", teskimport->m_import_type);
  addIfSet("exec_user", teskimport->m_exec_user);
  addIfSet("error_stop", teskimport->m_error_stop);
  addIfSet("match_with_title", teskimport->m_match_with_title);
  addIfSet("key_field_name", teskimport->m_key_field_name);
  addIfSet("fields", teskimport->m_fields);
  // The flag is on whenever an attachment directory was given, even if no files were listed under
  // it.
  params.push_back({"attach_file_exist", teskimport->m_attach_dir.empty() ? "off" : "on"});
  return 0;
}

std::string TeskHttpImportExec::fileDetailHere() const {
  return lastFileDetail(*m_teskcomclient,
                        m_import_localpath.empty() ? nullptr : m_import_localpath.c_str());
}

int TeskHttpImportExec::mapTransportError(int code) {
  if (code != kTransportAttachRead) return TeskComHttp::mapTransportError(code);
  int saved_errno = errno;
  m_errmsg = m_teskcomclient->getMessage(
      kMsgFileUnreadable, TeskOptionMap{{"name", m_import_filepath}, {"detail", fileDetailHere()}});
  m_teskcomclient->writeDebugLog("[%s][%d]errno=[%d]", kTag, __LINE__, saved_errno);
  return kMsgFileUnreadable;
}
