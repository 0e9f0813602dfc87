/*
 * Builds the clean-up request on the shared HTTP command base.
 */
#include "import/tesk_http_import_file_clean.h"

TeskHttpImportFileClean::TeskHttpImportFileClean(TeskComClient* client) : TeskComHttp(client) {}
