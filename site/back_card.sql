/*
  CREDIT_CARD with the layout the agent itself creates (in the back and
  the ERP database) when the table is missing: 24 text columns, the
  transfer mark TRN_CODE, no primary key, one non-unique index.

  Use it only where the table must exist before the agent first opens the
  database, e.g.

    isql-fb -q -user SYSDBA /path/back.fdb -i site/back_card.sql

  It fits the ERP database just as well.  Do not run it on a database
  where the agent has already created the table.
*/

SET SQL DIALECT 3;

CREATE TABLE CREDIT_CARD (
  SAL_DATE VARCHAR(10) NOT NULL,
  SAL_NO VARCHAR(9) NOT NULL,
  CARD_BANK VARCHAR(3),
  MCH_NO VARCHAR(4),
  INV_NO VARCHAR(10),
  MAN_CODE VARCHAR(5),
  CLASS_NO VARCHAR(1),
  TRANS_TYPE VARCHAR(2),
  HOST_ID VARCHAR(2),
  RECEIPT_NO VARCHAR(6),
  CARD_NO VARCHAR(19),
  CARD_EXPIRE_DATE VARCHAR(4),
  TRANS_AMOUNT VARCHAR(12),
  TRANS_DATE VARCHAR(6),
  TRANS_TIME VARCHAR(6),
  APPROVAL_NO VARCHAR(9),
  REBATE_POINT VARCHAR(12),
  ECR_RESPONSE_CODE VARCHAR(4),
  ECR_TERMINAL_ID VARCHAR(8),
  REAL_AMOUNT VARCHAR(12),
  REBATE_AMOUNT VARCHAR(12),
  ORDER_NO VARCHAR(18),
  RESERVE1 VARCHAR(2),
  RESERVE2 VARCHAR(10),
  TRN_CODE VARCHAR(1)
);

CREATE INDEX IDX_CREDIT_CARD ON CREDIT_CARD (SAL_DATE, SAL_NO);

COMMIT;
