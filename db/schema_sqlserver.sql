-- Tables and procedures orderbridge reads and writes, for setting up a test ERP
-- database on SQL Server. Generated from db/schema.cpp; do not edit by hand.
-- The database should use a Chinese (code page 936), case-insensitive collation such as
-- Chinese_PRC_CI_AS: the product writes text literals without the N prefix and spells
-- some names in two letter cases.
SET ANSI_NULLS ON;
SET QUOTED_IDENTIFIER ON;
GO

IF OBJECT_ID(N'dbo.sTaoBao_Trades', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_Trades (
  [id] int IDENTITY(1,1) PRIMARY KEY,
  [shopno] int,
  [tid] varchar(30),
  [title] nvarchar(500),
  [total_fee] decimal(18,2),
  [status] nvarchar(100),
  [seller_nick] nvarchar(200),
  [seller_flag] bigint,
  [receiver_zip] nvarchar(50),
  [receiver_phone] nvarchar(100),
  [type] nvarchar(200),
  [receiver_state] nvarchar(200),
  [receiver_name] nvarchar(200),
  [receiver_mobile] nvarchar(100),
  [receiver_district] nvarchar(200),
  [receiver_city] nvarchar(200),
  [receiver_town] varchar(200),
  [receiver_address] nvarchar(2000),
  [post_fee] decimal(18,2),
  [payment] decimal(18,2),
  [pay_time] datetime,
  [modified] datetime,
  [is_force_wlb] bit,
  [is_brand_sale] bit,
  [discount_fee] decimal(18,2),
  [created] datetime,
  [buyer_nick] nvarchar(200),
  [alipay_no] nvarchar(200),
  [alipay_id] bigint,
  [buyer_obtain_point_fee] decimal(18,2),
  [adjust_fee] decimal(18,2),
  [seller_rate] bit,
  [received_payment] decimal(18,2),
  [point_fee] bigint,
  [buyer_message] nvarchar(2000),
  [seller_memo] nvarchar(2000),
  [seller_name] nvarchar(100),
  [seller_mobile] nvarchar(100),
  [seller_email] nvarchar(200),
  [buyer_alipay_no] nvarchar(200),
  [end_time] datetime,
  [tradeno] nvarchar(36),
  [num] int,
  [num_iid] bigint,
  [price] decimal(18,2),
  [seller_cod_fee] decimal(18,2),
  [has_post_fee] bit,
  [buyer_memo] nvarchar(2000),
  [buyer_flag] bigint,
  [invoice_name] nvarchar(200),
  [buyer_area] nvarchar(500),
  [buyer_email] nvarchar(200),
  [shipping_type] nvarchar(100),
  [buyer_cod_fee] decimal(18,2),
  [express_agency_fee] decimal(18,2),
  [cod_fee] decimal(18,2),
  [trade_from] nvarchar(200),
  [cod_status] nvarchar(200),
  [commission_fee] decimal(18,2),
  [trade_memo] nvarchar(1000),
  [buyer_rate] bit,
  [pic_path] nvarchar(2000),
  [snapshot_url] nvarchar(2000),
  [snapshot] nvarchar(2000),
  [real_point_fee] bigint,
  [consign_time] datetime,
  [seller_alipay_no] nvarchar(200),
  [seller_phone] nvarchar(100),
  [available_confirm_fee] decimal(18,2),
  [timeout_action_time] datetime,
  [is_3D] bit,
  [promotion] nvarchar(2000),
  [alipay_Url] nvarchar(2000),
  [alipay_warnmsg] nvarchar(2000),
  [iid] nvarchar(50),
  [sms] bit,
  [trade_type] int,
  [sys_status] bit,
  [parent_order_no] nvarchar(200),
  [createtime] datetime,
  [filed1] nvarchar(100),
  [filed2] nvarchar(100),
  [filed3] nvarchar(100),
  [Gifts] bit
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sTaoBao_Trades_tid' AND object_id = OBJECT_ID(N'dbo.sTaoBao_Trades'))
CREATE UNIQUE INDEX UX_sTaoBao_Trades_tid ON dbo.sTaoBao_Trades ([tid]);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sTaoBao_Trades_modified' AND object_id = OBJECT_ID(N'dbo.sTaoBao_Trades'))
CREATE INDEX IX_sTaoBao_Trades_modified ON dbo.sTaoBao_Trades ([modified]);
GO

IF OBJECT_ID(N'dbo.sTaoBao_Order', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_Order (
  [tradeKey] varchar(30),
  [oid] varchar(30),
  [status] nvarchar(100),
  [title] nvarchar(300),
  [price] decimal(18,2),
  [num] int,
  [num_iid] bigint,
  [sku_id] nvarchar(50),
  [outer_iid] nvarchar(50),
  [outer_sku_id] nvarchar(50),
  [total_fee] decimal(18,2),
  [payment] decimal(18,2),
  [discount_fee] decimal(18,2),
  [adjust_fee] decimal(18,2),
  [divide_order_fee] decimal(18,2),
  [part_mjz_discount] decimal(18,2),
  [sku_properties_name] nvarchar(2000),
  [refund_status] nvarchar(100),
  [buyer_rate] bit,
  [seller_rate] bit,
  [seller_type] nvarchar(10),
  [pic_path] varchar(2000),
  [iid] nvarchar(50),
  [item_meal_id] bigint,
  [modified] datetime,
  [refund_id] bigint,
  [is_oversold] bit,
  [end_time] datetime,
  [item_meal_name] nvarchar(2000),
  [seller_nick] nvarchar(200),
  [buyer_nick] nvarchar(200),
  [snapshot_url] nvarchar(2000),
  [snapshot] nvarchar(2000),
  [timeout_action_time] datetime,
  [cid] bigint,
  [buy_status] int,
  [is_cancel] bit,
  [prodeliverytime] datetime,
  [inventoryKey] int,
  [createtime] datetime,
  [filed1] nvarchar(100),
  [filed2] nvarchar(100),
  [filed3] nvarchar(100),
  [discountprices] decimal(18,2)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sTaoBao_Order_oid' AND object_id = OBJECT_ID(N'dbo.sTaoBao_Order'))
CREATE UNIQUE INDEX UX_sTaoBao_Order_oid ON dbo.sTaoBao_Order ([oid]);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sTaoBao_Order_tradeKey' AND object_id = OBJECT_ID(N'dbo.sTaoBao_Order'))
CREATE INDEX IX_sTaoBao_Order_tradeKey ON dbo.sTaoBao_Order ([tradeKey]);
GO

IF OBJECT_ID(N'dbo.sTaobao_ServiceOrder', N'U') IS NULL
CREATE TABLE dbo.sTaobao_ServiceOrder (
  [item_oid] varchar(30),
  [oid] varchar(30),
  [service_id] varchar(50),
  [service_detail_url] nvarchar(2000),
  [num] int,
  [price] decimal(18,2),
  [payment] decimal(18,2),
  [title] nvarchar(500),
  [total_fee] decimal(18,2),
  [pic_path] nvarchar(2000),
  [tmser_spu_code] nvarchar(100)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sTaobao_ServiceOrder_item_oid' AND object_id = OBJECT_ID(N'dbo.sTaobao_ServiceOrder'))
CREATE INDEX IX_sTaobao_ServiceOrder_item_oid ON dbo.sTaobao_ServiceOrder ([item_oid]);
GO

IF OBJECT_ID(N'dbo.sTaoBao_TradesClose', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_TradesClose (
  [shopno] int,
  [tid] varchar(30),
  [title] nvarchar(500),
  [total_fee] decimal(18,2),
  [status] nvarchar(100),
  [seller_nick] nvarchar(200),
  [seller_flag] bigint,
  [receiver_zip] nvarchar(50),
  [receiver_phone] nvarchar(100),
  [receiver_state] nvarchar(200),
  [receiver_name] nvarchar(200),
  [receiver_mobile] nvarchar(100),
  [receiver_district] nvarchar(200),
  [receiver_city] nvarchar(200),
  [receiver_town] varchar(200),
  [receiver_address] nvarchar(2000),
  [post_fee] decimal(18,2),
  [payment] decimal(18,2),
  [pay_time] datetime,
  [modified] datetime,
  [is_force_wlb] bit,
  [is_brand_sale] bit,
  [discount_fee] decimal(18,2),
  [created] datetime,
  [buyer_nick] nvarchar(200),
  [alipay_no] nvarchar(200),
  [alipay_id] bigint,
  [adjust_fee] decimal(18,2),
  [seller_rate] bit,
  [received_payment] decimal(18,2),
  [point_fee] bigint
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sTaoBao_TradesClose_tid' AND object_id = OBJECT_ID(N'dbo.sTaoBao_TradesClose'))
CREATE UNIQUE INDEX UX_sTaoBao_TradesClose_tid ON dbo.sTaoBao_TradesClose ([tid]);
GO

IF OBJECT_ID(N'dbo.sTaoBao_OrderClose', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_OrderClose (
  [tradeKey] varchar(30),
  [oid] varchar(30),
  [status] nvarchar(100),
  [title] nvarchar(300),
  [price] decimal(18,2),
  [num] int,
  [num_iid] bigint,
  [sku_id] nvarchar(50),
  [outer_iid] nvarchar(50),
  [outer_sku_id] nvarchar(50),
  [total_fee] decimal(18,2),
  [payment] decimal(18,2),
  [discount_fee] decimal(18,2),
  [adjust_fee] decimal(18,2),
  [divide_order_fee] decimal(18,2),
  [part_mjz_discount] decimal(18,2),
  [sku_properties_name] nvarchar(2000),
  [refund_status] nvarchar(100),
  [buyer_rate] bit,
  [seller_rate] bit,
  [seller_type] nvarchar(10),
  [pic_path] varchar(2000)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sTaoBao_OrderClose_oid' AND object_id = OBJECT_ID(N'dbo.sTaoBao_OrderClose'))
CREATE UNIQUE INDEX UX_sTaoBao_OrderClose_oid ON dbo.sTaoBao_OrderClose ([oid]);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sTaoBao_OrderClose_tradeKey' AND object_id = OBJECT_ID(N'dbo.sTaoBao_OrderClose'))
CREATE INDEX IX_sTaoBao_OrderClose_tradeKey ON dbo.sTaoBao_OrderClose ([tradeKey]);
GO

IF OBJECT_ID(N'dbo.sTaoBao_RefundsOrder', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_RefundsOrder (
  [tradeno] varchar(50),
  [shopno] int,
  [refund_id] varchar(50),
  [tid] varchar(50),
  [oid] varchar(50),
  [total_fee] decimal(18,2),
  [buyer_nick] nvarchar(300),
  [seller_nick] nvarchar(300),
  [created] datetime,
  [modified] datetime,
  [order_status] nvarchar(300),
  [status] nvarchar(300),
  [good_status] nvarchar(300),
  [has_good_return] bit,
  [refund_fee] decimal(18,2),
  [payment] decimal(18,2),
  [reason] nvarchar(2000),
  [Pdesc] nvarchar(2000),
  [title] nvarchar(2000),
  [old_modified] datetime,
  [RefundNum] int,
  [old_status] varchar(100),
  [good_return_time] datetime,
  [cs_status] int,
  [advance_status] int,
  [refund_version] varchar(100),
  [attribute] nvarchar(2000),
  [operation_contraint] varchar(100),
  [receiver_name] nvarchar(200),
  [receiver_mobile] nvarchar(100),
  [receiver_phone] nvarchar(100),
  [receiver_address] nvarchar(2000),
  [buyer_alipay_no] nvarchar(200)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sTaoBao_RefundsOrder_refund_id_shopno' AND object_id = OBJECT_ID(N'dbo.sTaoBao_RefundsOrder'))
CREATE UNIQUE INDEX UX_sTaoBao_RefundsOrder_refund_id_shopno ON dbo.sTaoBao_RefundsOrder ([refund_id], [shopno]);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sTaoBao_RefundsOrder_modified' AND object_id = OBJECT_ID(N'dbo.sTaoBao_RefundsOrder'))
CREATE INDEX IX_sTaoBao_RefundsOrder_modified ON dbo.sTaoBao_RefundsOrder ([modified]);
GO

IF OBJECT_ID(N'dbo.sTaoBao_AG', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_AG (
  [RefundFee] decimal(18,2),
  [reason] nvarchar(2000),
  [title] nvarchar(2000)
);
GO

IF OBJECT_ID(N'dbo.sTaoBao_RefundsAG', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_RefundsAG (
  [IsFromSource] int,
  [shopno] int,
  [refund_id] varchar(50),
  [buyer_nick] nvarchar(300),
  [refund_fee] decimal(18,2),
  [tradeno] varchar(50)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sTaoBao_RefundsAG_refund_id' AND object_id = OBJECT_ID(N'dbo.sTaoBao_RefundsAG'))
CREATE INDEX IX_sTaoBao_RefundsAG_refund_id ON dbo.sTaoBao_RefundsAG ([refund_id]);
GO

IF OBJECT_ID(N'dbo.sTaoBao_TradeRate', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_TradeRate (
  [shopno] int,
  [tid] varchar(30),
  [oid] varchar(30),
  [role] varchar(100),
  [nick] varchar(200),
  [result] varchar(200),
  [created] datetime,
  [rated_nick] varchar(200),
  [item_title] varchar(500),
  [item_price] decimal(18,2),
  [content] varchar(4000),
  [reply] varchar(4000),
  [num_iid] bigint,
  [valid_score] bit,
  [append_content] varchar(4000),
  [append_time] datetime
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sTaoBao_TradeRate_oid' AND object_id = OBJECT_ID(N'dbo.sTaoBao_TradeRate'))
CREATE INDEX IX_sTaoBao_TradeRate_oid ON dbo.sTaoBao_TradeRate ([oid]);
GO

IF OBJECT_ID(N'dbo.sTaobao_Area', N'U') IS NULL
CREATE TABLE dbo.sTaobao_Area (
  [id] bigint,
  [name] nvarchar(100),
  [parent_id] bigint,
  [type] int,
  [zip] varchar(20)
);
GO

IF OBJECT_ID(N'dbo.sTaoBao_Item', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_Item (
  [shopno] int,
  [num_iid] bigint,
  [title] nvarchar(500),
  [nick] nvarchar(200),
  [type] nvarchar(50),
  [valid_thru] int,
  [outer_id] nvarchar(100),
  [cid] bigint,
  [seller_cids] nvarchar(500),
  [props] nvarchar(2000),
  [pic_url] nvarchar(2000),
  [num] int,
  [list_time] datetime,
  [delist_time] datetime,
  [price] decimal(18,2),
  [has_discount] bit,
  [has_invoice] bit,
  [has_warranty] bit,
  [has_showcase] bit,
  [modified] datetime,
  [approve_status] nvarchar(50),
  [postage_id] bigint,
  [is_virtual] bit,
  [is_taobao] bit,
  [is_ex] bit
);
GO

IF OBJECT_ID(N'dbo.sJD_Trades', N'U') IS NULL
CREATE TABLE dbo.sJD_Trades (
  [shopno] int,
  [order_id] varchar(50),
  [vender_id] varchar(50),
  [pay_type] nvarchar(100),
  [order_total_price] decimal(18,2),
  [order_payment] decimal(18,2),
  [order_seller_price] decimal(18,2),
  [freight_price] decimal(18,2),
  [seller_discount] decimal(18,2),
  [order_state] nvarchar(100),
  [order_state_remark] nvarchar(200),
  [delivery_type] nvarchar(200),
  [invoice_info] nvarchar(2000),
  [order_remark] nvarchar(2000),
  [order_start_time] datetime,
  [order_end_time] datetime,
  [vender_remark] nvarchar(2000),
  [pin] nvarchar(200),
  [balance_used] decimal(18,2),
  [modified] datetime,
  [payment_confirm_time] datetime,
  [logistics_id] nvarchar(100),
  [waybill] nvarchar(200),
  [parent_order_id] varchar(50),
  [order_type] nvarchar(50),
  [fullname] nvarchar(500),
  [full_address] nvarchar(2000),
  [telephone] nvarchar(500),
  [mobile] nvarchar(500),
  [province] nvarchar(100),
  [city] nvarchar(100),
  [county] nvarchar(100)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sJD_Trades_order_id' AND object_id = OBJECT_ID(N'dbo.sJD_Trades'))
CREATE UNIQUE INDEX UX_sJD_Trades_order_id ON dbo.sJD_Trades ([order_id]);
GO

IF OBJECT_ID(N'dbo.sJD_ItemInfo', N'U') IS NULL
CREATE TABLE dbo.sJD_ItemInfo (
  [order_id] varchar(50),
  [sku_id] varchar(50),
  [outer_sku_id] nvarchar(100),
  [sku_name] nvarchar(500),
  [jd_price] decimal(18,2),
  [gift_point] int,
  [ware_id] varchar(50),
  [item_total] int,
  [Filed1] nvarchar(100)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sJD_ItemInfo_order_id' AND object_id = OBJECT_ID(N'dbo.sJD_ItemInfo'))
CREATE INDEX IX_sJD_ItemInfo_order_id ON dbo.sJD_ItemInfo ([order_id]);
GO

IF OBJECT_ID(N'dbo.sJD_CouponDetail', N'U') IS NULL
CREATE TABLE dbo.sJD_CouponDetail (
  [order_id] varchar(50),
  [sku_id] varchar(50),
  [coupon_price] decimal(18,2),
  [coupon_type] nvarchar(100)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sJD_CouponDetail_order_id' AND object_id = OBJECT_ID(N'dbo.sJD_CouponDetail'))
CREATE INDEX IX_sJD_CouponDetail_order_id ON dbo.sJD_CouponDetail ([order_id]);
GO

IF OBJECT_ID(N'dbo.sJD_VenderRemark', N'U') IS NULL
CREATE TABLE dbo.sJD_VenderRemark (
  [order_id] varchar(50),
  [created] datetime,
  [modified] datetime,
  [remark] nvarchar(2000),
  [flag] int
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sJD_VenderRemark_order_id' AND object_id = OBJECT_ID(N'dbo.sJD_VenderRemark'))
CREATE UNIQUE INDEX UX_sJD_VenderRemark_order_id ON dbo.sJD_VenderRemark ([order_id]);
GO

IF OBJECT_ID(N'dbo.sSuning_Trades', N'U') IS NULL
CREATE TABLE dbo.sSuning_Trades (
  [shopno] int,
  [orderCode] varchar(50),
  [orderTotalStatus] nvarchar(50),
  [userName] nvarchar(200),
  [customerName] nvarchar(200),
  [provinceCode] varchar(20),
  [cityCode] varchar(20),
  [districtCode] varchar(20),
  [provinceName] nvarchar(100),
  [cityName] nvarchar(100),
  [districtName] nvarchar(100),
  [customerAddress] nvarchar(2000),
  [mobNum] nvarchar(100),
  [orderSaleTime] datetime,
  [invoiceHead] nvarchar(500),
  [invoiceType] nvarchar(50),
  [invoice] nvarchar(500),
  [vatTaxpayerNumber] nvarchar(100),
  [registerAddress] nvarchar(500),
  [registerPhone] nvarchar(100),
  [bank] nvarchar(200),
  [account] nvarchar(100),
  [invoiceRecipientAddress] nvarchar(500),
  [invoiceRecipientName] nvarchar(200),
  [invoiceRecipientPhone] nvarchar(100),
  [invoiceRecipientHandPhone] nvarchar(100),
  [sellerOrdRemark] nvarchar(2000),
  [buyerOrdRemark] nvarchar(2000),
  [evaluationMark] nvarchar(50),
  [payType] nvarchar(50),
  [payTotalAmount] decimal(18,2)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sSuning_Trades_orderCode' AND object_id = OBJECT_ID(N'dbo.sSuning_Trades'))
CREATE UNIQUE INDEX UX_sSuning_Trades_orderCode ON dbo.sSuning_Trades ([orderCode]);
GO

IF OBJECT_ID(N'dbo.sSuning_Order', N'U') IS NULL
CREATE TABLE dbo.sSuning_Order (
  [sOrderCode] varchar(50),
  [orderLineStatusChangeTime] datetime,
  [invCode] nvarchar(100),
  [orderLineNumber] varchar(50),
  [productCode] nvarchar(100),
  [itemCode] nvarchar(100),
  [productName] nvarchar(500),
  [unitPrice] decimal(18,2),
  [payAmount] decimal(18,2),
  [saleNum] int,
  [orderLineStatus] nvarchar(50),
  [coupontotalMoney] decimal(18,2),
  [vouchertotalMoney] decimal(18,2),
  [returnOrderFlag] nvarchar(20),
  [transportFee] decimal(18,2),
  [receivezipCode] varchar(50),
  [hwgFlag] nvarchar(20),
  [disType] nvarchar(50),
  [orderchannel] nvarchar(50),
  [prmtcode] nvarchar(100)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sSuning_Order_sOrderCode' AND object_id = OBJECT_ID(N'dbo.sSuning_Order'))
CREATE INDEX IX_sSuning_Order_sOrderCode ON dbo.sSuning_Order ([sOrderCode]);
GO

IF OBJECT_ID(N'dbo.sSuning_TradesrNote', N'U') IS NULL
CREATE TABLE dbo.sSuning_TradesrNote (
  [nOrderCode] varchar(50),
  [noteContent] nvarchar(2000),
  [colorMarkFlag] nvarchar(20)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sSuning_TradesrNote_nOrderCode' AND object_id = OBJECT_ID(N'dbo.sSuning_TradesrNote'))
CREATE INDEX IX_sSuning_TradesrNote_nOrderCode ON dbo.sSuning_TradesrNote ([nOrderCode]);
GO

IF OBJECT_ID(N'dbo.sVip_Trades', N'U') IS NULL
CREATE TABLE dbo.sVip_Trades (
  [shopno] int,
  [order_id] varchar(50),
  [order_status] nvarchar(50),
  [buyer] nvarchar(200),
  [address] nvarchar(2000),
  [mobile] nvarchar(100),
  [tel] nvarchar(100),
  [country_id] nvarchar(50),
  [province] nvarchar(100),
  [city] nvarchar(100),
  [country] nvarchar(100),
  [postcode] varchar(50),
  [invoice] nvarchar(500),
  [carriage] decimal(18,2),
  [remark] nvarchar(2000),
  [transport_day] nvarchar(100),
  [vendor_id] varchar(50),
  [vendor_name] nvarchar(200),
  [promo_discount_amount] decimal(18,2),
  [discount_amount] decimal(18,2),
  [product_money] decimal(18,2),
  [add_time] datetime,
  [po_no] varchar(50),
  [EndTime] datetime
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sVip_Trades_order_id' AND object_id = OBJECT_ID(N'dbo.sVip_Trades'))
CREATE UNIQUE INDEX UX_sVip_Trades_order_id ON dbo.sVip_Trades ([order_id]);
GO

IF OBJECT_ID(N'dbo.sVip_Order', N'U') IS NULL
CREATE TABLE dbo.sVip_Order (
  [order_id] varchar(50),
  [brand_name] nvarchar(200),
  [product_name] nvarchar(500),
  [size] nvarchar(100),
  [art_no] nvarchar(100),
  [barcode] nvarchar(100),
  [amount] int,
  [sell_price] decimal(18,2)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sVip_Order_order_id' AND object_id = OBJECT_ID(N'dbo.sVip_Order'))
CREATE INDEX IX_sVip_Order_order_id ON dbo.sVip_Order ([order_id]);
GO

IF OBJECT_ID(N'dbo.sGome_Trades', N'U') IS NULL
CREATE TABLE dbo.sGome_Trades (
  [shopno] int,
  [order_no] varchar(50),
  [order_id] varchar(50),
  [vendor_id] varchar(50),
  [pay_type] nvarchar(50),
  [status] nvarchar(50),
  [customer_remark] nvarchar(2000),
  [freight_price] decimal(18,2),
  [order_time] datetime,
  [order_change_time] datetime,
  [item_total_price] decimal(18,2),
  [order_total_price] decimal(18,2),
  [payment] decimal(18,2),
  [part_discount_price] decimal(18,2),
  [coupon_value] decimal(18,2),
  [pay_status] nvarchar(50),
  [ex_time] datetime,
  [tracking_no] nvarchar(100),
  [gome_freight] nvarchar(50),
  [address_short_name] nvarchar(200),
  [package_num] nvarchar(50),
  [tracking_company] nvarchar(200),
  [warehouse_id] nvarchar(50),
  [warehouse_name] nvarchar(200),
  [pay_time] datetime,
  [blacklist_id] nvarchar(50),
  [blacklist_type] nvarchar(50),
  [reason] nvarchar(2000),
  [userid] nvarchar(100),
  [opinion_desc] nvarchar(2000),
  [head_type] nvarchar(50),
  [name] nvarchar(200),
  [province] nvarchar(100),
  [city] nvarchar(100),
  [county] nvarchar(100),
  [address] nvarchar(2000),
  [post] varchar(50),
  [telephone] nvarchar(100),
  [mobilephone] nvarchar(100),
  [email] nvarchar(200),
  [want_send_time] nvarchar(100),
  [invoice] nvarchar(500),
  [customer_tax_num] nvarchar(100),
  [invoice_title] nvarchar(500),
  [end_time] datetime
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sGome_Trades_order_no' AND object_id = OBJECT_ID(N'dbo.sGome_Trades'))
CREATE UNIQUE INDEX UX_sGome_Trades_order_no ON dbo.sGome_Trades ([order_no]);
GO

IF OBJECT_ID(N'dbo.sGome_Order', N'U') IS NULL
CREATE TABLE dbo.sGome_Order (
  [sorder_no] varchar(50),
  [main_id] varchar(50),
  [price] decimal(18,2),
  [item_id] varchar(50),
  [item_type] nvarchar(50),
  [item_name] nvarchar(500),
  [outId] nvarchar(100),
  [size] nvarchar(100),
  [color] nvarchar(100),
  [part_discount_price] decimal(18,2),
  [amount] int,
  [coupon_value] decimal(18,2)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sGome_Order_sorder_no' AND object_id = OBJECT_ID(N'dbo.sGome_Order'))
CREATE INDEX IX_sGome_Order_sorder_no ON dbo.sGome_Order ([sorder_no]);
GO

IF OBJECT_ID(N'dbo.sYHD_Trades', N'U') IS NULL
CREATE TABLE dbo.sYHD_Trades (
  [shopno] int,
  [orderId] varchar(50),
  [total_fee] decimal(18,2),
  [status] nvarchar(50),
  [seller_flag] int,
  [receiver_state] nvarchar(200),
  [receiver_name] nvarchar(500),
  [receiver_mobile] nvarchar(500),
  [receiver_district] nvarchar(200),
  [receiver_city] nvarchar(200),
  [receiver_address] nvarchar(2000),
  [received_payment] decimal(18,2),
  [post_fee] decimal(18,2),
  [payment] decimal(18,2),
  [pay_time] datetime,
  [modified] datetime,
  [created] datetime,
  [buyer_nick] nvarchar(500),
  [invoice_name] nvarchar(100),
  [buyer_alipay_no] nvarchar(200),
  [seller_memo] nvarchar(2000),
  [filed1] nvarchar(100),
  [filed2] nvarchar(100),
  [filed3] nvarchar(100),
  [End_Time] datetime
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sYHD_Trades_orderId' AND object_id = OBJECT_ID(N'dbo.sYHD_Trades'))
CREATE UNIQUE INDEX UX_sYHD_Trades_orderId ON dbo.sYHD_Trades ([orderId]);
GO

IF OBJECT_ID(N'dbo.sYHD_Order', N'U') IS NULL
CREATE TABLE dbo.sYHD_Order (
  [orderId] varchar(50),
  [oid] varchar(60),
  [title] nvarchar(500),
  [price] decimal(18,2),
  [num] int,
  [num_iid] bigint,
  [sku_id] varchar(50),
  [outer_iid] nvarchar(100),
  [outer_sku_id] nvarchar(100),
  [filed1] nvarchar(500),
  [pic_path] nvarchar(2000)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sYHD_Order_oid' AND object_id = OBJECT_ID(N'dbo.sYHD_Order'))
CREATE UNIQUE INDEX UX_sYHD_Order_oid ON dbo.sYHD_Order ([oid]);
GO

IF OBJECT_ID(N'dbo.sQor_Trades', N'U') IS NULL
CREATE TABLE dbo.sQor_Trades (
  [tid] varchar(50),
  [shopNo] int,
  [customerNo] nvarchar(100),
  [receiver_name] nvarchar(200),
  [receiver_mobile] nvarchar(100),
  [receiver_phone] nvarchar(100),
  [receiver_state] nvarchar(100),
  [receiver_city] nvarchar(100),
  [receiver_district] nvarchar(100),
  [receiver_town] nvarchar(100),
  [receiver_address] nvarchar(2000),
  [remark] nvarchar(2000),
  [SaleRemark] nvarchar(2000),
  [Paytime] datetime,
  [Addtime] datetime,
  [Payment] decimal(18,2),
  [Postfee] decimal(18,2),
  [Filed1] nvarchar(200),
  [Filed2] nvarchar(200),
  [status] nvarchar(50),
  [ExpTime] datetime
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_sQor_Trades_tid' AND object_id = OBJECT_ID(N'dbo.sQor_Trades'))
CREATE UNIQUE INDEX UX_sQor_Trades_tid ON dbo.sQor_Trades ([tid]);
GO

IF OBJECT_ID(N'dbo.sQor_Items', N'U') IS NULL
CREATE TABLE dbo.sQor_Items (
  [sTid] varchar(50),
  [itemSku] nvarchar(100),
  [itemNo] nvarchar(100),
  [itemName] nvarchar(500),
  [itemNumber] int,
  [itemValue] decimal(18,2),
  [itemPrice] decimal(18,2),
  [itemRemark] nvarchar(500),
  [itemPicPath] nvarchar(2000)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_sQor_Items_sTid' AND object_id = OBJECT_ID(N'dbo.sQor_Items'))
CREATE INDEX IX_sQor_Items_sTid ON dbo.sQor_Items ([sTid]);
GO

IF OBJECT_ID(N'dbo.sTaoBao_Shop', N'U') IS NULL
CREATE TABLE dbo.sTaoBao_Shop (
  [ShopNo] int NOT NULL PRIMARY KEY,
  [ShopName] nvarchar(200),
  [AppKey] varchar(100),
  [AppSecret] varchar(1000),
  [SessionKey] varchar(2000),
  [RefreshToken] varchar(2000),
  [SessionUrl] varchar(500),
  [APIUrl] varchar(500),
  [CallBackUrl] varchar(500),
  [ShopSource] nvarchar(50),
  [taobao_user_id] nvarchar(200),
  [IsDownTrade] int DEFAULT 1,
  [IsSyncStore] bit,
  [Paytime] datetime
);
GO

IF OBJECT_ID(N'dbo.sOprLogHis', N'U') IS NULL
CREATE TABLE dbo.sOprLogHis (
  [DptID] int,
  [FilialeID] int,
  [RelCode] varchar(100),
  [FuncID] int,
  [FuncName] nvarchar(100),
  [OprType] nvarchar(100),
  [OprID] int,
  [OprName] nvarchar(100),
  [OprComputer] nvarchar(100),
  [OprComputerNO] nvarchar(100),
  [ExecSQL] nvarchar(4000)
);
GO

IF OBJECT_ID(N'dbo.cCtrSplr', N'U') IS NULL
CREATE TABLE dbo.cCtrSplr (
  [RelCode] int,
  [Name] nvarchar(200),
  [CtryName] nvarchar(2000),
  [comMode] int,
  [dptKind] int,
  [isUsed] bit
);
GO

IF OBJECT_ID(N'dbo.dTrade', N'U') IS NULL
CREATE TABLE dbo.dTrade (
  [PINO] varchar(50),
  [FollowMan1] nvarchar(200),
  [FollowMan2] nvarchar(200),
  [FollowMan3] nvarchar(200),
  [PostPosition] nvarchar(700),
  [SendAddress] nvarchar(2000),
  [ContPhone] nvarchar(100),
  [MobileNumber] nvarchar(100),
  [FollowMan] nvarchar(200),
  [CtrSplrName] nvarchar(200),
  [AZMoney] decimal(18,2)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_dTrade_PINO' AND object_id = OBJECT_ID(N'dbo.dTrade'))
CREATE INDEX IX_dTrade_PINO ON dbo.dTrade ([PINO]);
GO

IF OBJECT_ID(N'dbo.dTaoBaoPdtOdr', N'U') IS NULL
CREATE TABLE dbo.dTaoBaoPdtOdr (
  [RelCode] int,
  [IsChkIn] bit,
  [tid] varchar(30),
  [receiver_state] nvarchar(200),
  [receiver_city] nvarchar(200),
  [receiver_district] nvarchar(200),
  [CompanyActivities] nvarchar(200),
  [receiver_address] nvarchar(2000),
  [receiver_phone] nvarchar(100),
  [receiver_mobile] nvarchar(100),
  [receiver_name] nvarchar(200),
  [buyer_nick] nvarchar(200),
  [total_fee] decimal(18,2),
  [payment] decimal(18,2),
  [post_fee] decimal(18,2)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_dTaoBaoPdtOdr_tid' AND object_id = OBJECT_ID(N'dbo.dTaoBaoPdtOdr'))
CREATE INDEX IX_dTaoBaoPdtOdr_tid ON dbo.dTaoBaoPdtOdr ([tid]);
GO

IF OBJECT_ID(N'dbo.dPdtOdr', N'U') IS NULL
CREATE TABLE dbo.dPdtOdr (
  [PINO] varchar(50),
  [FileName] nvarchar(200),
  [OldBillNo] nvarchar(200),
  [CtryArea] nvarchar(200),
  [FilePath] nvarchar(2000),
  [ContPhone] nvarchar(100),
  [UseStatus] nvarchar(100),
  [Buyer] nvarchar(200),
  [CtrSplrName] nvarchar(200),
  [tMoney] decimal(18,2)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_dPdtOdr_PINO' AND object_id = OBJECT_ID(N'dbo.dPdtOdr'))
CREATE INDEX IX_dPdtOdr_PINO ON dbo.dPdtOdr ([PINO]);
GO

IF OBJECT_ID(N'dbo.dTaobaoPdtOdrDtl', N'U') IS NULL
CREATE TABLE dbo.dTaobaoPdtOdrDtl (
  [mRelCode] int,
  [tid] varchar(30)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_dTaobaoPdtOdrDtl_tid' AND object_id = OBJECT_ID(N'dbo.dTaobaoPdtOdrDtl'))
CREATE INDEX IX_dTaobaoPdtOdrDtl_tid ON dbo.dTaobaoPdtOdrDtl ([tid]);
GO

IF OBJECT_ID(N'dbo.dTaoBaoPdtOdrDtlOthrFee', N'U') IS NULL
CREATE TABLE dbo.dTaoBaoPdtOdrDtlOthrFee (
  [mRelCode] int,
  [tid] varchar(30)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_dTaoBaoPdtOdrDtlOthrFee_tid' AND object_id = OBJECT_ID(N'dbo.dTaoBaoPdtOdrDtlOthrFee'))
CREATE INDEX IX_dTaoBaoPdtOdrDtlOthrFee_tid ON dbo.dTaoBaoPdtOdrDtlOthrFee ([tid]);
GO

IF OBJECT_ID(N'dbo.dTaobaoRefundsOrder', N'U') IS NULL
CREATE TABLE dbo.dTaobaoRefundsOrder (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [RelCode] int,
  [RefundId] varchar(50),
  [BuyerNick] nvarchar(300),
  [reason] nvarchar(2000),
  [Pdesc] nvarchar(2000),
  [RefundFee] decimal(18,2),
  [IsChkIn] bit,
  [IsAccount] bit,
  [RefusedStatus] nvarchar(50)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_dTaobaoRefundsOrder_RefundId' AND object_id = OBJECT_ID(N'dbo.dTaobaoRefundsOrder'))
CREATE INDEX IX_dTaobaoRefundsOrder_RefundId ON dbo.dTaobaoRefundsOrder ([RefundId]);
GO

IF OBJECT_ID(N'dbo.dTaobaoRefundsOrderDtl', N'U') IS NULL
CREATE TABLE dbo.dTaobaoRefundsOrderDtl (
  [mRelCode] int,
  [RefundId] varchar(50),
  [reason] nvarchar(2000),
  [Pdesc] nvarchar(2000),
  [RefundFee] decimal(18,2)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_dTaobaoRefundsOrderDtl_RefundId' AND object_id = OBJECT_ID(N'dbo.dTaobaoRefundsOrderDtl'))
CREATE INDEX IX_dTaobaoRefundsOrderDtl_RefundId ON dbo.dTaobaoRefundsOrderDtl ([RefundId]);
GO

IF OBJECT_ID(N'dbo.dTaobao_booking', N'U') IS NULL
CREATE TABLE dbo.dTaobao_booking (
  [ID] int IDENTITY(1,1) PRIMARY KEY,
  [creDpt] int,
  [tid] varchar(30),
  [total_fee] decimal(18,2),
  [status] nvarchar(100),
  [seller_flag] bigint,
  [receiver_phone] nvarchar(100),
  [receiver_state] nvarchar(200),
  [receiver_name] nvarchar(200),
  [receiver_mobile] nvarchar(100),
  [receiver_district] nvarchar(200),
  [receiver_city] nvarchar(200),
  [receiver_address] nvarchar(2000),
  [post_fee] decimal(18,2),
  [payment] decimal(18,2),
  [pay_time] datetime,
  [modified_time] datetime,
  [buyer_nick] nvarchar(200),
  [step_trade_status] nvarchar(100),
  [step_paid_fee] decimal(18,2),
  [Filed1] nvarchar(200),
  [Filed2] nvarchar(200),
  [Filed3] nvarchar(200),
  [buyer_message] nvarchar(2000),
  [seller_memo] nvarchar(2000),
  [buyer_alipay_no] nvarchar(200)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'UX_dTaobao_booking_tid' AND object_id = OBJECT_ID(N'dbo.dTaobao_booking'))
CREATE UNIQUE INDEX UX_dTaobao_booking_tid ON dbo.dTaobao_booking ([tid]);
GO

IF OBJECT_ID(N'dbo.dTaobao_bookingSku', N'U') IS NULL
CREATE TABLE dbo.dTaobao_bookingSku (
  [sTid] varchar(30),
  [oid] varchar(30),
  [title] nvarchar(500),
  [pic_path] nvarchar(2000),
  [outer_iid] nvarchar(100),
  [outer_sku_id] nvarchar(100),
  [Number] int,
  [total_fee] decimal(18,2),
  [payment] decimal(18,2),
  [part_mjz_discount] decimal(18,2),
  [divide_order_fee] decimal(18,2),
  [sku_properties_name] nvarchar(2000)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_dTaobao_bookingSku_sTid' AND object_id = OBJECT_ID(N'dbo.dTaobao_bookingSku'))
CREATE INDEX IX_dTaobao_bookingSku_sTid ON dbo.dTaobao_bookingSku ([sTid]);
GO

IF OBJECT_ID(N'dbo.GoodsBagStore', N'U') IS NULL
CREATE TABLE dbo.GoodsBagStore (
  [SID] int IDENTITY(1,1) PRIMARY KEY,
  [GoodsID] varchar(50),
  [GoodsNum] int
);
GO

IF OBJECT_ID(N'dbo.AdjustTaoBaoTradeOdr', N'P') IS NULL
  EXEC(N'CREATE PROCEDURE dbo.AdjustTaoBaoTradeOdr @Tag varchar(50) = NULL, @Kind int = 0 AS BEGIN SET NOCOUNT ON; END');
GO
IF OBJECT_ID(N'dbo.AdjustTaoBaoRefundsOrder', N'P') IS NULL
  EXEC(N'CREATE PROCEDURE dbo.AdjustTaoBaoRefundsOrder @Tag varchar(50) = NULL AS BEGIN SET NOCOUNT ON; END');
GO
IF OBJECT_ID(N'dbo.dCtrStoreAutoStore', N'P') IS NULL
  EXEC(N'CREATE PROCEDURE dbo.dCtrStoreAutoStore @Kind int = 0 AS BEGIN SET NOCOUNT ON; END');
GO
IF OBJECT_ID(N'dbo.AdjustTaoBaoBookingSKUtoDtl', N'P') IS NULL
  EXEC(N'CREATE PROCEDURE dbo.AdjustTaoBaoBookingSKUtoDtl @Tag varchar(50) = NULL AS BEGIN SET NOCOUNT ON; END');
GO
