/*
  Front database of one POS terminal (POS_LOC.GDB).

  Firebird, SQL dialect 3, default character set NONE (Big5 text is
  stored byte for byte).  Run against an existing, empty database:

    isql-fb -q -user SYSDBA /path/front.fdb -i site/front.sql

  The terminal owns these tables; the agent only reads them and sets
  TRN_CODE (null or '' new, '*' taken by a running collection, 'Y' copied).
  Sale dates are ROC text ('113/03/15').

  Types differ on purpose between tables of the same shape: the agent
  reads every front value as text and must not rely on a column type.
    LOC_MAIN  amounts as VARCHAR text, points as CHAR text, SAL_NO and
              MCH_NO as blank padded CHAR, TRN_CODE CHAR(1)
    LOC_MAID  amounts NUMERIC(12,2), points INTEGER, SAL_DATE CHAR(10)
    LOC_MAST  everything text, SAL_NO CHAR(9), ORD_NO CHAR(3)
    LOC_MASD  amounts NUMERIC(12,2), quantities INTEGER / SMALLINT,
              SAL_DATE CHAR(10)
    CREDIT_CARD  the fixed card layout (all VARCHAR), as in the back and
              ERP databases
  No table has a primary key: a terminal may hold the same sale twice.
*/

SET SQL DIALECT 3;

/* Sales headers, ordinary sales. */
CREATE TABLE LOC_MAIN (
  SAL_DATE    VARCHAR(10),
  SAL_NO      CHAR(9),
  MCH_NO      CHAR(3),
  CO_NO       VARCHAR(10),
  CO_CODE     VARCHAR(10),
  SAL_TIME    VARCHAR(8),
  CST_NO      VARCHAR(20),
  HU_PER      VARCHAR(4),
  CLASS_NO    CHAR(1),
  MAN_CODE    VARCHAR(6),
  SAL_AMT     VARCHAR(12),
  DISCOUNT    VARCHAR(12),
  DIS_TTT     VARCHAR(12),
  REL_SAL     VARCHAR(12),
  CASH        VARCHAR(12),
  VISA        VARCHAR(12),
  DISROL      VARCHAR(12),
  GIVE        VARCHAR(12),
  PDCSHET     VARCHAR(12),
  REL_RCV     VARCHAR(12),
  CHANGE      VARCHAR(12),
  USE_TYPE    VARCHAR(2),
  TAB_NO      VARCHAR(6),
  I_POINT     CHAR(8),
  U_POINT     CHAR(8),
  MAN_SALE    VARCHAR(10),
  ICASH_GIVE  VARCHAR(12),
  VISA_NO     VARCHAR(20),
  DIS_PER     VARCHAR(8),
  VISA_MODE   VARCHAR(2),
  DIS_NO      VARCHAR(20),
  DIS_PRICE   VARCHAR(12),
  CR_FLAG     VARCHAR(2),
  IC_CARD     VARCHAR(20),
  IC_AMT      CHAR(10),
  N_RECAMT    VARCHAR(12),
  POINT_RATE  VARCHAR(8),
  POINT_CASH  CHAR(12),
  CONSUMER    VARCHAR(4),
  TRN_CODE    CHAR(1)
);

/* Sales headers, voided sales: same columns as LOC_MAIN. */
CREATE TABLE LOC_MAID (
  SAL_DATE    CHAR(10),
  SAL_NO      VARCHAR(9),
  MCH_NO      VARCHAR(4),
  CO_NO       VARCHAR(10),
  CO_CODE     VARCHAR(10),
  SAL_TIME    VARCHAR(8),
  CST_NO      VARCHAR(20),
  HU_PER      VARCHAR(4),
  CLASS_NO    VARCHAR(2),
  MAN_CODE    VARCHAR(6),
  SAL_AMT     NUMERIC(12,2),
  DISCOUNT    NUMERIC(12,2),
  DIS_TTT     NUMERIC(12,2),
  REL_SAL     NUMERIC(12,2),
  CASH        NUMERIC(12,2),
  VISA        NUMERIC(12,2),
  DISROL      NUMERIC(12,2),
  GIVE        NUMERIC(12,2),
  PDCSHET     NUMERIC(12,2),
  REL_RCV     NUMERIC(12,2),
  CHANGE      NUMERIC(12,2),
  USE_TYPE    VARCHAR(2),
  TAB_NO      VARCHAR(6),
  I_POINT     INTEGER,
  U_POINT     INTEGER,
  MAN_SALE    VARCHAR(10),
  ICASH_GIVE  NUMERIC(12,2),
  VISA_NO     VARCHAR(20),
  DIS_PER     NUMERIC(9,4),
  VISA_MODE   VARCHAR(2),
  DIS_NO      VARCHAR(20),
  DIS_PRICE   NUMERIC(12,2),
  CR_FLAG     VARCHAR(2),
  IC_CARD     VARCHAR(20),
  IC_AMT      INTEGER,
  N_RECAMT    NUMERIC(12,2),
  POINT_RATE  NUMERIC(9,4),
  POINT_CASH  NUMERIC(12,2),
  CONSUMER    SMALLINT,
  TRN_CODE    VARCHAR(1)
);

/* Sales lines, ordinary sales. */
CREATE TABLE LOC_MAST (
  SAL_DATE    VARCHAR(10),
  SAL_NO      CHAR(9),
  ORD_NO      CHAR(3),
  PDC_NO      VARCHAR(20),
  CO_NAME     VARCHAR(40),
  SAL_QTY     VARCHAR(8),
  U_PRICE     VARCHAR(12),
  PER         VARCHAR(6),
  PER_AMT     VARCHAR(12),
  SAL_CODE    VARCHAR(4),
  V_CODE      VARCHAR(4),
  AMT         VARCHAR(12),
  TASTE       VARCHAR(40),
  TEMP_NO     VARCHAR(10),
  BAR_CODE    VARCHAR(20),
  BAT_CODE    VARCHAR(20),
  V_BAR_CODE  VARCHAR(20),
  V_PDC_NO    VARCHAR(20),
  PAK_QTY     VARCHAR(6),
  ORG_QTY     VARCHAR(8),
  ORG_PRICE   VARCHAR(12),
  TAX_KIND    VARCHAR(2),
  DIS_PER     VARCHAR(8),
  DIS_AMT     VARCHAR(12),
  TTT_AMT     VARCHAR(12),
  TTT_AMT_N   VARCHAR(12),
  DIS_SHARE   VARCHAR(12),
  TTT_SHARE   VARCHAR(12),
  RDD_PRICE   VARCHAR(12),
  TEMPPRODID  VARCHAR(20),
  TBAR_CODE   VARCHAR(20),
  BILLID_NO   VARCHAR(20),
  ORD_NO_MAIN VARCHAR(6),
  TRN_CODE    VARCHAR(1)
);

/* Sales lines, voided sales: same columns as LOC_MAST. */
CREATE TABLE LOC_MASD (
  SAL_DATE    CHAR(10),
  SAL_NO      VARCHAR(9),
  ORD_NO      VARCHAR(4),
  PDC_NO      VARCHAR(20),
  CO_NAME     VARCHAR(40),
  SAL_QTY     INTEGER,
  U_PRICE     NUMERIC(12,2),
  PER         NUMERIC(5,2),
  PER_AMT     NUMERIC(12,2),
  SAL_CODE    VARCHAR(4),
  V_CODE      VARCHAR(4),
  AMT         NUMERIC(12,2),
  TASTE       VARCHAR(40),
  TEMP_NO     VARCHAR(10),
  BAR_CODE    VARCHAR(20),
  BAT_CODE    VARCHAR(20),
  V_BAR_CODE  VARCHAR(20),
  V_PDC_NO    VARCHAR(20),
  PAK_QTY     SMALLINT,
  ORG_QTY     INTEGER,
  ORG_PRICE   NUMERIC(12,2),
  TAX_KIND    VARCHAR(2),
  DIS_PER     NUMERIC(9,4),
  DIS_AMT     NUMERIC(12,2),
  TTT_AMT     NUMERIC(12,2),
  TTT_AMT_N   NUMERIC(12,2),
  DIS_SHARE   NUMERIC(12,2),
  TTT_SHARE   NUMERIC(12,2),
  RDD_PRICE   NUMERIC(12,2),
  TEMPPRODID  VARCHAR(20),
  TBAR_CODE   VARCHAR(20),
  BILLID_NO   VARCHAR(20),
  ORD_NO_MAIN VARCHAR(6),
  TRN_CODE    VARCHAR(1)
);

/* Card payments: the same layout the agent creates in the back and ERP
   databases (no primary key, one non-unique index). */
CREATE TABLE CREDIT_CARD (
  SAL_DATE          VARCHAR(10) NOT NULL,
  SAL_NO            VARCHAR(9) NOT NULL,
  CARD_BANK         VARCHAR(3),
  MCH_NO            VARCHAR(4),
  INV_NO            VARCHAR(10),
  MAN_CODE          VARCHAR(5),
  CLASS_NO          VARCHAR(1),
  TRANS_TYPE        VARCHAR(2),
  HOST_ID           VARCHAR(2),
  RECEIPT_NO        VARCHAR(6),
  CARD_NO           VARCHAR(19),
  CARD_EXPIRE_DATE  VARCHAR(4),
  TRANS_AMOUNT      VARCHAR(12),
  TRANS_DATE        VARCHAR(6),
  TRANS_TIME        VARCHAR(6),
  APPROVAL_NO       VARCHAR(9),
  REBATE_POINT      VARCHAR(12),
  ECR_RESPONSE_CODE VARCHAR(4),
  ECR_TERMINAL_ID   VARCHAR(8),
  REAL_AMOUNT       VARCHAR(12),
  REBATE_AMOUNT     VARCHAR(12),
  ORDER_NO          VARCHAR(18),
  RESERVE1          VARCHAR(2),
  RESERVE2          VARCHAR(10),
  TRN_CODE          VARCHAR(1)
);
CREATE INDEX IDX_CREDIT_CARD ON CREDIT_CARD (SAL_DATE, SAL_NO);

CREATE INDEX IDX_LOC_MAIN_TRN ON LOC_MAIN (TRN_CODE);
CREATE INDEX IDX_LOC_MAID_TRN ON LOC_MAID (TRN_CODE);
CREATE INDEX IDX_LOC_MAST_TRN ON LOC_MAST (TRN_CODE);
CREATE INDEX IDX_LOC_MASD_TRN ON LOC_MASD (TRN_CODE);

COMMIT;
