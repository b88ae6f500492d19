/*
  Back (store back-office) database.

  Firebird, SQL dialect 3, default character set NONE.  Run against an
  existing, empty database:

    isql-fb -q -user SYSDBA /path/back.fdb -i site/back.sql

  CREDIT_CARD is not created here: the agent creates it (with its index
  IDX_CREDIT_CARD) when the back connection opens and finds it missing.
  site/back_card.sql creates the same layout for setups that want it
  present beforehand.

  Sale dates are ROC text ('113/03/15').  Transfer marks:
    header and detail tables  TRAN_CODE: anything but 'True' new,
                              'Wait' taken, 'True' posted
    POS_GIVE, POS_DISROL      TRN_CODE: anything but 'Y' new, 'W', 'Y'
    POS_COST                  TRN_CODE: anything but 'True' new, 'Wait',
                              'True'

  No table has a primary key: collection replaces rows by delete and
  insert, and the posting run copes with duplicates.  Nothing is NOT NULL.

  Deliberate type differences between tables of the same shape:
    POS_MAIN      amounts DOUBLE PRECISION, TRAN_CODE VARCHAR(10)
    POS_MAID      amounts NUMERIC(12,2), points INTEGER, TRAN_CODE CHAR(4)
    POS_MAIN_CHG  amounts NUMERIC(14,2), whole numbers INTEGER, rates
                  DOUBLE PRECISION (never filled by collection)
    POS_MAST, POS_MASD  every column text (collection writes the front
                  values as text, unchanged)
    POS_MAST_CHG  typed: NUMERIC amounts, INTEGER quantities, DOUBLE
                  PRECISION prices and shares
    DIS_PRICE and IC_AMT are DOUBLE PRECISION in POS_MAIN and POS_MAID so
    that a non-whole value written by collection survives as such.
*/

SET SQL DIALECT 3;

/* Sales headers, ordinary sales (written by collection from LOC_MAIN). */
CREATE TABLE POS_MAIN (
  SAL_DATE    VARCHAR(10),
  SAL_NO      VARCHAR(12),
  MCH_NO      VARCHAR(4),
  CO_NO       VARCHAR(10),
  CO_CODE     VARCHAR(10),
  SAL_TIME    VARCHAR(8),
  CST_NO      VARCHAR(20),
  HU_PER      VARCHAR(4),
  CLASS_NO    VARCHAR(2),
  MAN_CODE    VARCHAR(10),
  SAL_AMT     DOUBLE PRECISION,
  DISCOUNT    DOUBLE PRECISION,
  DIS_TTT     DOUBLE PRECISION,
  REL_SAL     DOUBLE PRECISION,
  CASH        DOUBLE PRECISION,
  VISA        DOUBLE PRECISION,
  DISROL      DOUBLE PRECISION,
  GIVE        DOUBLE PRECISION,
  PDCSHET     DOUBLE PRECISION,
  REL_RCV     DOUBLE PRECISION,
  CHANGE      DOUBLE PRECISION,
  USE_TYPE    VARCHAR(2),
  TAB_NO      VARCHAR(6),
  I_POINT     DOUBLE PRECISION,
  U_POINT     DOUBLE PRECISION,
  MAN_SALE    VARCHAR(10),
  ICASH_GIVE  DOUBLE PRECISION,
  VISA_NO     VARCHAR(30),
  DIS_PER     DOUBLE PRECISION,
  VISA_MODE   VARCHAR(2),
  DIS_NO      VARCHAR(20),
  DIS_PRICE   DOUBLE PRECISION,
  CR_FLAG     VARCHAR(2),
  IC_CARD     VARCHAR(20),
  IC_AMT      DOUBLE PRECISION,
  N_RECAMT    DOUBLE PRECISION,
  POINT_RATE  DOUBLE PRECISION,
  POINT_CASH  DOUBLE PRECISION,
  CONSUMER    DOUBLE PRECISION,
  CARD_ID     VARCHAR(20),  /* read by posting, never written by collection */
  TRAN_CODE   VARCHAR(10)
);

/* Sales headers, voided sales (written by collection from LOC_MAID). */
CREATE TABLE POS_MAID (
  SAL_DATE    VARCHAR(10),
  SAL_NO      VARCHAR(12),
  MCH_NO      VARCHAR(4),
  CO_NO       VARCHAR(10),
  CO_CODE     VARCHAR(10),
  SAL_TIME    VARCHAR(8),
  CST_NO      VARCHAR(20),
  HU_PER      VARCHAR(4),
  CLASS_NO    VARCHAR(2),
  MAN_CODE    VARCHAR(10),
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
  VISA_NO     VARCHAR(30),
  DIS_PER     NUMERIC(9,4),
  VISA_MODE   VARCHAR(2),
  DIS_NO      VARCHAR(20),
  DIS_PRICE   DOUBLE PRECISION,
  CR_FLAG     VARCHAR(2),
  IC_CARD     VARCHAR(20),
  IC_AMT      DOUBLE PRECISION,
  N_RECAMT    NUMERIC(12,2),
  POINT_RATE  NUMERIC(9,4),
  POINT_CASH  NUMERIC(12,2),
  CONSUMER    INTEGER,
  CARD_ID     VARCHAR(20),  /* read by posting, never written by collection */
  TRAN_CODE   CHAR(4)
);

/* Sales headers, point exchange.  Same columns; filled by another program
   (or by hand), never by collection. */
CREATE TABLE POS_MAIN_CHG (
  SAL_DATE    VARCHAR(10),
  SAL_NO      VARCHAR(12),
  MCH_NO      VARCHAR(4),
  CO_NO       VARCHAR(10),
  CO_CODE     VARCHAR(10),
  SAL_TIME    VARCHAR(8),
  CST_NO      VARCHAR(20),
  HU_PER      VARCHAR(4),
  CLASS_NO    VARCHAR(2),
  MAN_CODE    VARCHAR(10),
  SAL_AMT     NUMERIC(14,2),
  DISCOUNT    NUMERIC(14,2),
  DIS_TTT     NUMERIC(14,2),
  REL_SAL     NUMERIC(14,2),
  CASH        NUMERIC(14,2),
  VISA        NUMERIC(14,2),
  DISROL      NUMERIC(14,2),
  GIVE        NUMERIC(14,2),
  PDCSHET     NUMERIC(14,2),
  REL_RCV     NUMERIC(14,2),
  CHANGE      NUMERIC(14,2),
  USE_TYPE    VARCHAR(2),
  TAB_NO      VARCHAR(6),
  I_POINT     INTEGER,
  U_POINT     INTEGER,
  MAN_SALE    VARCHAR(10),
  ICASH_GIVE  NUMERIC(14,2),
  VISA_NO     VARCHAR(30),
  DIS_PER     DOUBLE PRECISION,
  VISA_MODE   VARCHAR(2),
  DIS_NO      VARCHAR(20),
  DIS_PRICE   INTEGER,
  CR_FLAG     VARCHAR(2),
  IC_CARD     VARCHAR(20),
  IC_AMT      INTEGER,
  N_RECAMT    NUMERIC(14,2),
  POINT_RATE  DOUBLE PRECISION,
  POINT_CASH  NUMERIC(14,2),
  CONSUMER    SMALLINT,
  CARD_ID     VARCHAR(20),
  TRAN_CODE   VARCHAR(5)
);

/* Sales lines, ordinary sales (written by collection from LOC_MAST). */
CREATE TABLE POS_MAST (
  SAL_DATE    VARCHAR(10),
  SAL_NO      VARCHAR(12),
  ORD_NO      VARCHAR(6),
  PDC_NO      VARCHAR(20),
  CO_NAME     VARCHAR(40),
  SAL_QTY     VARCHAR(12),
  U_PRICE     VARCHAR(16),
  PER         VARCHAR(8),
  PER_AMT     VARCHAR(16),
  SAL_CODE    VARCHAR(4),
  V_CODE      VARCHAR(4),
  AMT         VARCHAR(16),
  TASTE       VARCHAR(40),
  TEMP_NO     VARCHAR(10),
  BAR_CODE    VARCHAR(20),
  BAT_CODE    VARCHAR(20),
  V_BAR_CODE  VARCHAR(20),
  V_PDC_NO    VARCHAR(20),
  PAK_QTY     VARCHAR(12),
  ORG_QTY     VARCHAR(12),
  ORG_PRICE   VARCHAR(16),
  TAX_KIND    VARCHAR(2),
  DIS_PER     VARCHAR(12),
  DIS_AMT     VARCHAR(16),
  TTT_AMT     VARCHAR(16),
  TTT_AMT_N   VARCHAR(16),
  DIS_SHARE   VARCHAR(16),
  TTT_SHARE   VARCHAR(16),
  RDD_PRICE   VARCHAR(16),
  TEMPPRODID  VARCHAR(20),
  TBAR_CODE   VARCHAR(20),
  BILLID_NO   VARCHAR(20),
  ORD_NO_MAIN VARCHAR(6),
  RCO_NAME    VARCHAR(40),  /* read by posting, never written by collection */
  TRAN_CODE   VARCHAR(10)
);

/* Sales lines, voided sales (written by collection from LOC_MASD). */
CREATE TABLE POS_MASD (
  SAL_DATE    VARCHAR(10),
  SAL_NO      VARCHAR(12),
  ORD_NO      VARCHAR(6),
  PDC_NO      VARCHAR(20),
  CO_NAME     VARCHAR(40),
  SAL_QTY     VARCHAR(12),
  U_PRICE     VARCHAR(16),
  PER         VARCHAR(8),
  PER_AMT     VARCHAR(16),
  SAL_CODE    VARCHAR(4),
  V_CODE      VARCHAR(4),
  AMT         VARCHAR(16),
  TASTE       VARCHAR(40),
  TEMP_NO     VARCHAR(10),
  BAR_CODE    VARCHAR(20),
  BAT_CODE    VARCHAR(20),
  V_BAR_CODE  VARCHAR(20),
  V_PDC_NO    VARCHAR(20),
  PAK_QTY     VARCHAR(12),
  ORG_QTY     VARCHAR(12),
  ORG_PRICE   VARCHAR(16),
  TAX_KIND    VARCHAR(2),
  DIS_PER     VARCHAR(12),
  DIS_AMT     VARCHAR(16),
  TTT_AMT     VARCHAR(16),
  TTT_AMT_N   VARCHAR(16),
  DIS_SHARE   VARCHAR(16),
  TTT_SHARE   VARCHAR(16),
  RDD_PRICE   VARCHAR(16),
  TEMPPRODID  VARCHAR(20),
  TBAR_CODE   VARCHAR(20),
  BILLID_NO   VARCHAR(20),
  ORD_NO_MAIN VARCHAR(6),
  RCO_NAME    VARCHAR(40),  /* read by posting, never written by collection */
  TRAN_CODE   VARCHAR(10)
);

/* Sales lines, point exchange.  Same columns, typed; never filled by
   collection. */
CREATE TABLE POS_MAST_CHG (
  SAL_DATE    VARCHAR(10),
  SAL_NO      VARCHAR(12),
  ORD_NO      VARCHAR(6),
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
  ORG_PRICE   DOUBLE PRECISION,
  TAX_KIND    VARCHAR(2),
  DIS_PER     DOUBLE PRECISION,
  DIS_AMT     NUMERIC(12,2),
  TTT_AMT     NUMERIC(12,2),
  TTT_AMT_N   NUMERIC(12,2),
  DIS_SHARE   DOUBLE PRECISION,
  TTT_SHARE   DOUBLE PRECISION,
  RDD_PRICE   DOUBLE PRECISION,
  TEMPPRODID  VARCHAR(20),
  TBAR_CODE   VARCHAR(20),
  BILLID_NO   VARCHAR(20),
  ORD_NO_MAIN VARCHAR(6),
  RCO_NAME    VARCHAR(40),
  TRAN_CODE   VARCHAR(10)
);

/* Gifts of a sale, one row per SORD. */
CREATE TABLE POS_GIVE (
  SAL_DATE    VARCHAR(10),
  SAL_NO      VARCHAR(12),
  MCH_NO      VARCHAR(4),
  SORD        SMALLINT,
  CLASS_NO    VARCHAR(2),
  MAN_CODE    VARCHAR(10),
  SAL_AMT     DOUBLE PRECISION,
  QTY         INTEGER,
  PRICE       NUMERIC(12,2),
  TRN_CODE    VARCHAR(1)
);

/* Discount rolls of a sale, one row per SORD. */
CREATE TABLE POS_DISROL (
  SAL_DATE    VARCHAR(10),
  SAL_NO      VARCHAR(12),
  MCH_NO      CHAR(3),
  SORD        VARCHAR(4),
  CLASS_NO    VARCHAR(2),
  MAN_CODE    VARCHAR(10),
  SAL_AMT     NUMERIC(12,2),
  QTY         NUMERIC(10,2),
  PRICE       NUMERIC(12,2),
  TRN_CODE    CHAR(1)
);

/* Unit costs of sale lines, keyed by sale and line number. */
CREATE TABLE POS_COST (
  SAL_DATE    VARCHAR(10),
  SAL_NO      VARCHAR(12),
  ORD_NO      SMALLINT,
  PROD_ID     VARCHAR(20),
  P_COST      DOUBLE PRECISION,
  U_PRICE     NUMERIC(12,2),
  SAL_QTY     NUMERIC(12,3),
  TRN_CODE    VARCHAR(4)
);

CREATE INDEX IDX_POS_MAIN_SALE     ON POS_MAIN (SAL_DATE, SAL_NO);
CREATE INDEX IDX_POS_MAIN_TRAN     ON POS_MAIN (TRAN_CODE);
CREATE INDEX IDX_POS_MAID_SALE     ON POS_MAID (SAL_DATE, SAL_NO);
CREATE INDEX IDX_POS_MAIN_CHG_SALE ON POS_MAIN_CHG (SAL_DATE, SAL_NO);
CREATE INDEX IDX_POS_MAST_SALE     ON POS_MAST (SAL_DATE, SAL_NO, ORD_NO);
CREATE INDEX IDX_POS_MASD_SALE     ON POS_MASD (SAL_DATE, SAL_NO, ORD_NO);
CREATE INDEX IDX_POS_MAST_CHG_SALE ON POS_MAST_CHG (SAL_DATE, SAL_NO, ORD_NO);
CREATE INDEX IDX_POS_GIVE_SALE     ON POS_GIVE (SAL_DATE, SAL_NO, SORD);
CREATE INDEX IDX_POS_DISROL_SALE   ON POS_DISROL (SAL_DATE, SAL_NO, SORD);
CREATE INDEX IDX_POS_COST_SALE     ON POS_COST (SAL_DATE, SAL_NO, ORD_NO);

COMMIT;
