/*
 * Only a constructor: the request behaves exactly as the TeskComHttp it extends.
 */
#include "import/teskhttpimportfileclean.h"

TeskHttpImportFileClean::TeskHttpImportFileClean(TeskComClient* client) : TeskComHttp(client) {}
