// JD refund applications into the shared refund staging table, with the amount refreshed on
// staging and on the ERP's refund header and lines while the ERP refund is not checked in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/json_read.h"
#include "download/download_context.h"
#include "download/paging.h"

namespace ob::refunds {

inline constexpr const char* kJdRefundMethod = "jingdong.pop.afs.soa.refundapply.queryPageList";

std::string JdRefundSearchJson(const kit::Window& window, int page, int page_size);

// applyRefundSum is in fen: the literal divided as a decimal, so '1234' is 12.34 and a text
// with a fraction does not fail the page.
std::string JdRefundFee(const api::Json& refund);
std::string JdRefundLookupText(std::string_view refund_id, int64_t shop_no);
std::string JdRefundInsertText(int64_t shop_no, std::string_view refund_id,
                               const api::Json& refund);
// The three amount UPDATEs, each preceded by a carriage return.
std::string JdRefundFeeUpdates(int64_t shop_no, std::string_view refund_id, const api::Json& refund,
                               bool jj_refunds);

void DownloadJdRefunds(DownloadContext& ctx, const kit::Window& window);

}  // namespace ob::refunds
