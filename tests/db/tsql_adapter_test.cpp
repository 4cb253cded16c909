#include "db/tsql_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/connection.h"

namespace ob::db {
namespace {

struct RewriteCase {
  const char* name;
  const char* in;
  const char* out;
};

const RewriteCase kRewrites[] = {
    // Table hints, in the spellings the statements use and a few more.
    {"hint", "SELECT Name FROM cCtrSplr WITH(NOLOCK) WHERE comMode =120",
     "SELECT Name FROM cCtrSplr  WHERE comMode =120"},
    {"hint spaced lower", "select * from t with ( nolock ) where a=1",
     "select * from t  where a=1"},
    {"hint list", "SELECT a FROM t WITH (NOLOCK, ROWLOCK) JOIN u WITH(NOLOCK) ON 1=1",
     "SELECT a FROM t  JOIN u  ON 1=1"},
    {"cte is not a hint", "WITH x AS (SELECT 1 AS a) SELECT a FROM x",
     "WITH x AS (SELECT 1 AS a) SELECT a FROM x"},
    // ISNULL only as a function call.
    {"isnull", "WHERE ISNULL(orderLineNumber,'') =''", "WHERE IFNULL(orderLineNumber,'') =''"},
    {"isnull spaced", "SELECT isnull (x, 1)", "SELECT IFNULL (x, 1)"},
    {"isnull operator stays", "SELECT 1 WHERE x ISNULL", "SELECT 1 WHERE x ISNULL"},
    // TOP n moves to the end of its own SELECT.
    {"top", "SELECT top 20 SID, GoodsID, GoodsNum FROM GoodsBagStore  WHERE SID >5 ORDER BY SID",
     "SELECT SID, GoodsID, GoodsNum FROM GoodsBagStore  WHERE SID >5 ORDER BY SID LIMIT 20"},
    {"top parenthesised", "SELECT TOP (1) a FROM t  ", "SELECT a FROM t LIMIT 1  "},
    {"top distinct", "SELECT DISTINCT TOP 3 a FROM t", "SELECT DISTINCT a FROM t LIMIT 3"},
    {"top in subquery", "SELECT * FROM t WHERE a IN (SELECT TOP 1 b FROM u ORDER BY b) AND c=1",
     "SELECT * FROM t WHERE a IN (SELECT b FROM u ORDER BY b LIMIT 1) AND c=1"},
    {"top percent stays", "SELECT TOP 10 PERCENT a FROM t", "SELECT TOP 10 PERCENT a FROM t"},
    // DELETE without FROM.
    {"delete", "DELETE sTaobao_Area ", "DELETE FROM sTaobao_Area "},
    {"delete where", "delete t where a=1", "delete FROM t where a=1"},
    {"delete from stays", "DELETE FROM t WHERE a=1", "DELETE FROM t WHERE a=1"},
    {"delete join stays", "DELETE t FROM t JOIN u ON 1=1", "DELETE t FROM t JOIN u ON 1=1"},
    // Select-list aliases; comparisons elsewhere stay.
    {"alias len",
     "select tid, receiver_state, receiver_name,    ReceiverNameLen =len(Receiver_name) from "
     "sTaoBao_Trades WITH(NOLOCK)    where tid ='1'",
     "select tid, receiver_state, receiver_name,    len(Receiver_name) AS ReceiverNameLen from "
     "sTaoBao_Trades     where tid ='1'"},
    {"alias count", "select Num =count(*) from sJD_Trades where order_id ='5' and a = b",
     "select count(*) AS Num from sJD_Trades where order_id ='5' and a = b"},
    {"alias no from", "SELECT TData =GetDate() ", "SELECT GetDate() AS TData "},
    {"alias on a real column",
     "SELECT refund_version =max(refund_version), n = 1 FROM r GROUP BY x",
     "SELECT max(refund_version) AS refund_version, 1 AS n FROM r GROUP BY x"},
    {"alias nested", "SELECT a = (SELECT b = 1), c FROM t WHERE d = (SELECT e FROM u)",
     "SELECT (SELECT 1 AS b) AS a, c FROM t WHERE d = (SELECT e FROM u)"},
    {"alias literal value", "select x = 'a=b', y =z+1 from t",
     "select 'a=b' AS x, z+1 AS y from t"},
    {"case stays", "SELECT CASE WHEN a = 1 THEN 2 END FROM t",
     "SELECT CASE WHEN a = 1 THEN 2 END FROM t"},
    {"exists select stays", "SELECT * FROM t WHERE EXISTS(select id from u where k =tid)",
     "SELECT * FROM t WHERE EXISTS(select id from u where k =tid)"},
    {"update set stays", "UPDATE t SET a =1, b = 'x' WHERE c =2",
     "UPDATE t SET a =1, b = 'x' WHERE c =2"},
    // Qualified SET targets.
    {"set qualifier",
     "UPDATE dTaoBaoPdtOdr SET dTaoBaoPdtOdr.receiver_state =K.receiver_state, dbo.dTaoBaoPdtOdr.x "
     "=1 FROM sTaoBao_Trades K WHERE K.tid = dTaoBaoPdtOdr.tid",
     "UPDATE dTaoBaoPdtOdr SET receiver_state =K.receiver_state, x =1 FROM sTaoBao_Trades K "
     "WHERE K.tid = dTaoBaoPdtOdr.tid"},
    {"set qualifier after subquery",
     "UPDATE t SET a = (SELECT u.b FROM u WHERE u.c = t.c), t.d = 'x.y'",
     "UPDATE t SET a = (SELECT u.b FROM u WHERE u.c = t.c), d = 'x.y'"},
    // String concatenation.
    {"concat",
     "SET PostPosition =K.receiver_state +'-' + K.receiver_city +'-' + "
     "ISNULL(K.receiver_district,''), x = a + b",
     "SET PostPosition =K.receiver_state ||'-' || K.receiver_city ||'-' || "
     "IFNULL(K.receiver_district,''), x = a + b"},
    {"concat whole chain", "SELECT 'a' + b + c, d + 1 FROM t",
     "SELECT 'a' || b || c, d + 1 FROM t"},
    {"concat group", "SELECT (a + '-') + b, n + 1 > 'x' FROM t",
     "SELECT (a || '-') || b, n + 1 > 'x' FROM t"},
    {"addition stays", "UPDATE t SET a = b + 1, c = IFNULL(d, 0) + e",
     "UPDATE t SET a = b + 1, c = IFNULL(d, 0) + e"},
    // N prefix.
    {"n prefix", "SELECT N'名', n'x', 'N''y'", "SELECT '名', 'x', 'N''y'"},
    {"n prefix glued to a literal", "SELECT 'a'N'b', [c]N'd'/**/N'e'",
     "SELECT 'a''b', [c]'d'/**/'e'"},
    // The N prefix goes first; every later rewrite still sees the literals as literals.
    {"n prefix with every rewrite",
     "UPDATE t SET t.a = N'x=1' + ISNULL(b, N'名') FROM t WITH(NOLOCK) WHERE c = N'TOP 1'",
     "UPDATE t SET a = 'x=1' || IFNULL(b, '名') FROM t  WHERE c = 'TOP 1'"},
    {"n prefix with top and alias", "SELECT TOP 1 n = N'它''s' FROM t WHERE k = N'-- x'",
     "SELECT '它''s' AS n FROM t WHERE k = '-- x' LIMIT 1"},
    // Everything inside literals, quoted identifiers and comments is data.
    {"literals untouched",
     "INSERT INTO t(a, \"TOP 1\", [WITH(NOLOCK)]) VALUES ('WITH(NOLOCK) ISNULL( TOP 5 x =y "
     "DELETE t a+''b''', 'x' /* WITH(NOLOCK) TOP 2 */, '-- ISNULL(')",
     "INSERT INTO t(a, \"TOP 1\", [WITH(NOLOCK)]) VALUES ('WITH(NOLOCK) ISNULL( TOP 5 x =y "
     "DELETE t a+''b''', 'x' /* WITH(NOLOCK) TOP 2 */, '-- ISNULL(')"},
    {"unterminated literal", "SELECT 'WITH(NOLOCK)", "SELECT 'WITH(NOLOCK)"},
    {"plain",
     "UPDATE sTaoBao_Shop SET SessionKey ='', taobao_user_id ='是否过期？请重新授权！' "
     "WHERE ShopNo ='3'",
     "UPDATE sTaoBao_Shop SET SessionKey ='', taobao_user_id ='是否过期？请重新授权！' "
     "WHERE ShopNo ='3'"},
};

TEST(TsqlAdapterTest, RewritesTable) {
  for (const RewriteCase& c : kRewrites) {
    EXPECT_EQ(AdaptSql(c.in), c.out) << c.name;
    AdaptedStatement a = AdaptStatement(c.in);
    EXPECT_EQ(a.kind, AdaptedStatement::Kind::kSql) << c.name;
    EXPECT_EQ(a.sql, c.out) << c.name;
  }
}

struct ExecCase {
  const char* in;
  const char* procedure;
  std::vector<Value> args;
};

TEST(TsqlAdapterTest, RecognisesExecWithLiteralArguments) {
  const ExecCase cases[] = {
      {"EXEC AdjustTaoBaoTradeOdr 'BRINDLE'", "AdjustTaoBaoTradeOdr", {Value::Text("BRINDLE")}},
      {"EXEC AdjustTaoBaoTradeOdr 'BRINDLE', 1 ",
       "AdjustTaoBaoTradeOdr",
       {Value::Text("BRINDLE"), Value::Integer(1)}},
      {" EXEC AdjustTaoBaoBookingSKUtoDtl 'BRINDLE' ",
       "AdjustTaoBaoBookingSKUtoDtl",
       {Value::Text("BRINDLE")}},
      {"EXEC dCtrStoreAutoStore 2", "dCtrStoreAutoStore", {Value::Integer(2)}},
      {"exec NoArgs", "NoArgs", {}},
      {"execute dbo.[My Proc] N'it''s', -3, 2.5, NULL, bare;",
       "My Proc",
       {Value::Text("it's"), Value::Integer(-3), Value::Real(2.5), Value::Null(),
        Value::Text("bare")}},
  };
  for (const ExecCase& c : cases) {
    AdaptedStatement a = AdaptStatement(c.in);
    EXPECT_EQ(a.kind, AdaptedStatement::Kind::kExec) << c.in;
    EXPECT_EQ(a.procedure, c.procedure) << c.in;
    EXPECT_EQ(a.arguments, c.args) << c.in;
  }
}

TEST(TsqlAdapterTest, RefusesExecItCannotRead) {
  const char* cases[][2] = {
      {"EXEC p @a = 1", "Incorrect syntax near '@a'."},
      {"EXEC p 'a' 'b'", "Incorrect syntax near ''b''."},
      {"EXEC p 'a',", "Incorrect syntax near ','."},
      {"EXEC", "Incorrect syntax near 'EXEC'."},
      {"EXEC @proc", "Incorrect syntax near '@proc'."},
  };
  for (const auto& c : cases) {
    try {
      AdaptStatement(c[0]);
      ADD_FAILURE() << c[0] << " accepted";
    } catch (const DbError& e) {
      EXPECT_STREQ(e.what(), c[1]) << c[0];
    }
  }
}

TEST(TsqlAdapterTest, BlankAndCommentOnlyStatementsAreEmpty) {
  for (const char* in : {"", "   ", "-- note", "/* x */ ;"}) {
    EXPECT_EQ(AdaptStatement(in).kind, AdaptedStatement::Kind::kEmpty) << in;
  }
}

}  // namespace
}  // namespace ob::db
