-- Tables that the code does not create itself. Loaded at every set-up: every statement must be idempotent.
-- Monthly tables (t_operate_note%d%02d, t_data_stat%d%02d) are created by the code on first write.

-- Configuration templates; the content itself lives in ../configtemplate/<NAME>.cfg.
CREATE TABLE IF NOT EXISTS t_device_tempalte (
  ID          INT          NOT NULL AUTO_INCREMENT,
  NAME        VARCHAR(30)  NOT NULL,
  TYPE        INT          NOT NULL DEFAULT 0,
  TEMPLATEDIR VARCHAR(64)  NOT NULL DEFAULT '',
  CREATETIME  BIGINT       NOT NULL DEFAULT 0,
  DESCRIPTION VARCHAR(256) NOT NULL DEFAULT '',
  CONTENT     MEDIUMTEXT   NULL,
  PRIMARY KEY (ID),
  -- Two templates of one name would share one file.
  UNIQUE KEY uk_tempalte_name (NAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Deploy tasks: configuration or software sent to a set of devices.
CREATE TABLE IF NOT EXISTS t_deploy_task (
  ID           INT          NOT NULL AUTO_INCREMENT,
  NAME         VARCHAR(100) NOT NULL,
  TYPE         INT          NOT NULL DEFAULT 0,
  CREATETIME   BIGINT       NOT NULL DEFAULT 0,
  DISPATCHWAY  INT          NOT NULL DEFAULT 0,
  DISPATCHTIME BIGINT       NOT NULL DEFAULT 0,
  CREATOR      VARCHAR(100) NOT NULL DEFAULT '',
  STATUS       INT          NOT NULL DEFAULT 0,
  STARTTIME    BIGINT       NOT NULL DEFAULT 0,
  ENDTIME      BIGINT       NOT NULL DEFAULT 0,
  DESCRIPTION  VARCHAR(256) NOT NULL DEFAULT '',
  RESULT       INT          NOT NULL DEFAULT -1,
  -- The server's time when its creation began, while the requests that make it are not all done; 0
  -- once made.
  UNFINISHED   BIGINT       NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  UNIQUE KEY uk_deploy_task_name (NAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Devices of a deploy task and how far each got (-1 pending, 2 failed, 3 done).
-- Columns are read by position: keep their order.
CREATE TABLE IF NOT EXISTS t_deploy_devices (
  DEPLOY_TASK_ID INT NOT NULL,
  DEVICE_ID      INT NOT NULL,
  FINISH_STATUS  INT NOT NULL DEFAULT -1,
  -- 1: the device could not be woken; its row stays pending (rows stored before held 2) and it gets
  -- its work when it opens a session on its own.
  WAKE_FAILED    TINYINT NOT NULL DEFAULT 0,
  -- The CPE's fault of a failed row (its Fault answer or its TransferComplete); 0 and '' otherwise.
  FAULTCODE      INT NOT NULL DEFAULT 0,
  FAULTSTRING    VARCHAR(256) NOT NULL DEFAULT '',
  -- Of a failed row whose work went as several RPCs (a template's lines): how many succeeded, of how
  -- many; 0 and 0 otherwise.
  LINESAPPLIED   INT NOT NULL DEFAULT 0,
  LINECOUNT      INT NOT NULL DEFAULT 0,
  KEY ix_deploy_devices_task (DEPLOY_TASK_ID, DEVICE_ID),
  -- A CPE session looks up its own pending rows.
  KEY ix_deploy_devices_device (DEVICE_ID, FINISH_STATUS)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Transfers (Download, Upload) that a CPE accepted with Status 1 and has not reported yet: the device's
-- row of the task stays pending until the CPE's TransferComplete with this CommandKey arrives. WAITED:
-- the seconds it has waited, counted by cpegate's steady clock (a step of the wall clock changes no wait).
CREATE TABLE IF NOT EXISTS t_transfer_wait (
  DEVICE_ID  INT NOT NULL,
  COMMANDKEY VARCHAR(64) NOT NULL,
  TASK_KIND  INT NOT NULL,
  TASK_ID    INT NOT NULL,
  SINCE      BIGINT NOT NULL,
  WAITED     BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (DEVICE_ID, COMMANDKEY)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Queued work sent to a CPE whose session ended before its answer, by the RPC's key: after a few such
-- sends the work ends failed instead of being sent again in every session.
CREATE TABLE IF NOT EXISTS t_rpc_sends (
  DEVICE_ID INT NOT NULL,
  RPCKEY    VARCHAR(64) NOT NULL,
  SENT      INT NOT NULL,
  PRIMARY KEY (DEVICE_ID, RPCKEY)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A task's device row the database refused for good to take the outcome the CPE gave (its work was
-- applied): the endpoint notes it here, and the task's state says so; ROWKIND 0 a deploy task's row,
-- 1 a backup task's. Removed once the row takes its outcome.
CREATE TABLE IF NOT EXISTS t_unwritten_outcomes (
  ROWKIND   INT NOT NULL,
  TASK_ID   INT NOT NULL,
  DEVICE_ID INT NOT NULL,
  REASON    VARCHAR(1023) NOT NULL DEFAULT '',
  PRIMARY KEY (ROWKIND, TASK_ID, DEVICE_ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The configuration template of a configuration deploy task.
CREATE TABLE IF NOT EXISTS t_deploy_device_config (
  DEPLOY_TASK_ID     INT NOT NULL,
  DEVICE_TEMPALTE_ID INT NOT NULL,
  KEY ix_deploy_config_task (DEPLOY_TASK_ID),
  KEY ix_deploy_config_template (DEVICE_TEMPALTE_ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The software image of a software deploy task.
CREATE TABLE IF NOT EXISTS t_deploy_device_software (
  DEPLOY_TASK_ID     INT NOT NULL,
  DEVICE_SOFTWARE_ID INT NOT NULL,
  KEY ix_deploy_software_task (DEPLOY_TASK_ID),
  KEY ix_deploy_software_software (DEVICE_SOFTWARE_ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Backup tasks: devices upload a configuration or log file, which goes back to the operator.
-- Columns are read by position: keep their order.
CREATE TABLE IF NOT EXISTS t_backup_task (
  ID           INT          NOT NULL AUTO_INCREMENT,
  NAME         VARCHAR(64)  NOT NULL,
  TYPE         INT          NOT NULL DEFAULT 0,
  CREATETIME   BIGINT       NOT NULL DEFAULT 0,
  DISPATCHWAY  INT          NOT NULL DEFAULT 0,
  DISPATCHTIME BIGINT       NOT NULL DEFAULT 0,
  CREATOR      VARCHAR(30)  NOT NULL DEFAULT '',
  STATUS       INT          NOT NULL DEFAULT 0,
  BACKUPDIR    VARCHAR(256) NOT NULL DEFAULT '',
  STARTTIME    BIGINT       NOT NULL DEFAULT 0,
  ENDTIME      BIGINT       NOT NULL DEFAULT 0,
  DESCRIPTION  VARCHAR(256) NOT NULL DEFAULT '',
  RESULT       INT          NOT NULL DEFAULT 0,
  UNFINISHED   BIGINT       NOT NULL DEFAULT 0,  -- as t_deploy_task's
  PRIMARY KEY (ID),
  UNIQUE KEY uk_backup_task_name (NAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Devices of a backup task and the state of each upload (-1 pending, 2 failed, 3 done).
CREATE TABLE IF NOT EXISTS t_backup_devices (
  BACKUP_TASK_ID INT NOT NULL,
  DEVICE_ID      INT NOT NULL,
  FINISH_STATUS  INT NOT NULL DEFAULT -1,
  -- As in t_deploy_devices.
  WAKE_FAILED    TINYINT NOT NULL DEFAULT 0,
  FAULTCODE      INT NOT NULL DEFAULT 0,
  FAULTSTRING    VARCHAR(256) NOT NULL DEFAULT '',
  LINESAPPLIED   INT NOT NULL DEFAULT 0,
  LINECOUNT      INT NOT NULL DEFAULT 0,
  KEY ix_backup_devices_task (BACKUP_TASK_ID, DEVICE_ID),
  KEY ix_backup_devices_device (DEVICE_ID, FINISH_STATUS)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Operators whose clients receive the uploaded files of a backup task.
CREATE TABLE IF NOT EXISTS t_backup_operator (
  OPERATOR       VARCHAR(100) NOT NULL,
  BACKUP_TASK_ID INT          NOT NULL,
  KEY ix_backup_operator_task (BACKUP_TASK_ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Software library; the image itself lives at SOFTWAREDIR ("|" separates folders).
-- Columns are read by position: keep their order.
CREATE TABLE IF NOT EXISTS t_device_software (
  ID                   INT          NOT NULL AUTO_INCREMENT,
  NAME                 VARCHAR(64)  NOT NULL,
  TYPE                 INT          NOT NULL DEFAULT 0,
  VERSION              VARCHAR(64)  NOT NULL DEFAULT '',
  SOFTWAREDIR          VARCHAR(128) NOT NULL DEFAULT '',
  SIZE                 INT          NOT NULL DEFAULT 0,
  SUITABLE_DEVICE_TYPE VARCHAR(256) NOT NULL DEFAULT '',
  STORAGETIME          BIGINT       NOT NULL DEFAULT 0,
  MODIFYTIME           BIGINT       NOT NULL DEFAULT 0,
  DESCRIPTION          VARCHAR(256) NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  UNIQUE KEY uk_software_name (NAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Monitor items: one item type watched on one device (STATUS 0 active, 1 suspended).
CREATE TABLE IF NOT EXISTS t_data_stat_devices (
  ITEMTYPE     INT    NOT NULL,
  DEVICEID     INT    NOT NULL,
  POLLINTERVAL INT    NOT NULL DEFAULT 0,
  LASTTIME     BIGINT NOT NULL DEFAULT 0,
  STATUS       INT    NOT NULL DEFAULT 0,
  UNIQUE KEY uk_data_stat_item_device (ITEMTYPE, DEVICEID),
  KEY ix_data_stat_device (DEVICEID, STATUS)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- How an item type is read on a product class ("default" for any other).
CREATE TABLE IF NOT EXISTS t_data_statitemobject (
  ITEMTYPE   INT          NOT NULL,
  DEVICETYPE VARCHAR(64)  NOT NULL,
  PORTNUM    INT          NOT NULL DEFAULT 0,
  RPCNAME    VARCHAR(30)  NOT NULL DEFAULT '',
  OBJNAME    VARCHAR(512) NOT NULL DEFAULT '',
  VALUETYPE  VARCHAR(20)  NOT NULL DEFAULT '',
  KEY ix_statitemobject_type (ITEMTYPE, DEVICETYPE)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Inventory
-- Devices. Texts hold at most 256 characters (what the operators' clients read); the connection-request
-- password (up to 256 bytes) is kept protected under the machine key, as the settings files keep theirs
-- (rows of older versions hold it in the clear: read as they stand, protected on their next write).
CREATE TABLE IF NOT EXISTS t_device (
  ID                   INT          NOT NULL AUTO_INCREMENT,
  NAME                 VARCHAR(256) NOT NULL DEFAULT '',
  -- The device key compares byte by byte, as every reader in memory compares it: "Ab1" and "aB1" are
  -- two devices.
  OUI                  VARCHAR(64)  COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  MANUFACTURER         VARCHAR(256) NOT NULL DEFAULT '',
  SERIALNUMBER         VARCHAR(64)  COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  PRODUCTCLASS         VARCHAR(256) NOT NULL DEFAULT '',
  IPADDRESS            VARCHAR(256) NOT NULL DEFAULT '',
  HARDWAREVERSION      VARCHAR(256) NOT NULL DEFAULT '',
  SOFTWAREVERSION      VARCHAR(256) NOT NULL DEFAULT '',
  SPECIFICVERSION      VARCHAR(256) NOT NULL DEFAULT '',
  PROVISIONINGCODE     VARCHAR(256) NOT NULL DEFAULT '',
  INFORMINTERVAL       INT          NOT NULL DEFAULT 0,
  POLLINTERVAL         INT          NOT NULL DEFAULT 0,
  FIRSTONLINETIME      BIGINT       NOT NULL DEFAULT 0,
  LASTUPDATETIME       BIGINT       NOT NULL DEFAULT 0,
  STATUS               INT          NOT NULL DEFAULT 0,
  CONNECTIONREQUESTURL VARCHAR(256) NOT NULL DEFAULT '',
  AUTHTYPE             VARCHAR(16)  NOT NULL DEFAULT '',
  USERNAME             VARCHAR(256) NOT NULL DEFAULT '',
  PASSWORD             VARCHAR(384) NOT NULL DEFAULT '',
  REMARKS              VARCHAR(256) NOT NULL DEFAULT '',
  GROUPID              INT          NOT NULL DEFAULT -1,
  RESERVED             INT          NOT NULL DEFAULT 0,
  -- Queued-work marker: WORKSEQ grows whenever work for the device is queued (the triggers at the end);
  -- IDLESEQ is the WORKSEQ at which a CWMP session last found nothing queued. Equal: nothing queued.
  WORKSEQ              INT          NOT NULL DEFAULT 0,
  IDLESEQ              INT          NOT NULL DEFAULT -1,
  -- Root object of the data model the CPE's last Inform used ("InternetGatewayDevice.", "Device."); empty
  -- until the CPE informed.
  DATAMODELROOT        VARCHAR(32)  NOT NULL DEFAULT '',
  -- The CPE authentication user (t_device_auth_user.ID) whose pair the device's CPE proved; its later
  -- sessions must prove the same user while it exists. 0: none.
  AUTHUSERID           INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  UNIQUE KEY uk_device_key (OUI, SERIALNUMBER),
  KEY ix_device_group (GROUPID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Device groups: a tree under the clients' root (PARENTID -2). Devices of no group have GROUPID -1.
CREATE TABLE IF NOT EXISTS t_device_group (
  ID          INT          NOT NULL AUTO_INCREMENT,
  NAME        VARCHAR(100) NOT NULL,
  DESCRIPTION VARCHAR(256) NOT NULL DEFAULT '',
  PARENTID    INT          NOT NULL DEFAULT -2,
  GROUPLEVEL  INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  UNIQUE KEY uk_device_group_name (NAME),
  KEY ix_device_group_parent (PARENTID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Device types; NAME is the product class of the devices of the type.
CREATE TABLE IF NOT EXISTS t_device_type (
  ID           INT          NOT NULL AUTO_INCREMENT,
  NAME         VARCHAR(64)  NOT NULL,
  OUI          VARCHAR(64)  NOT NULL DEFAULT '',
  MANUFACTURER VARCHAR(64)  NOT NULL DEFAULT '',
  SERIES       VARCHAR(64)  NOT NULL DEFAULT '',
  DESCRIPTION  VARCHAR(256) NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  UNIQUE KEY uk_device_type_name (NAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Interaction notes: one line of a device's history (OPERTYPE 0 to 6).
CREATE TABLE IF NOT EXISTS t_interaction_notes (
  ID          BIGINT        NOT NULL AUTO_INCREMENT,
  DEVICEID    INT           NOT NULL,
  OPERTYPE    INT           NOT NULL DEFAULT 0,
  OPERTIME    BIGINT        NOT NULL DEFAULT 0,
  DESCRIPTION VARCHAR(1024) NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  KEY ix_interaction_notes_time (OPERTIME),
  KEY ix_interaction_notes_device (DEVICEID, OPERTIME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- RPC operations queued by operators (STATUS 0 pending, 1 done, 2 failed before sending).
CREATE TABLE IF NOT EXISTS t_rpc_operator (
  ID            INT           NOT NULL AUTO_INCREMENT,
  DEVICEID      INT           NOT NULL,
  METHOD        VARCHAR(64)   NOT NULL,
  PARAMETERLIST TEXT          NOT NULL,
  STATUS        INT           NOT NULL DEFAULT 0,
  RESULT        VARCHAR(1023) NOT NULL DEFAULT '',
  OPERATOR      VARCHAR(100)  NOT NULL DEFAULT '',
  OPERATORIP    VARCHAR(64)   NOT NULL DEFAULT '',
  CREATETIME    BIGINT        NOT NULL DEFAULT 0,
  ENDTIME       BIGINT        NOT NULL DEFAULT 0,
  -- The operation-log record of its queueing (id and time, which name the month's table): the CPE's
  -- refusal is written into it. 0 when none was written.
  OPERLOGID     INT           NOT NULL DEFAULT 0,
  OPERLOGTIME   BIGINT        NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  KEY ix_rpc_operator_device (DEVICEID, STATUS)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- IP-ping diagnostics (STATUS 0 pending, 1 taken by the device, 2 complete, 3 failed).
CREATE TABLE IF NOT EXISTS t_device_diagnose (
  ID            INT          NOT NULL AUTO_INCREMENT,
  DEVICEID      INT          NOT NULL,
  INTERFACENAME VARCHAR(64)  NOT NULL DEFAULT '',
  HOST          VARCHAR(256) NOT NULL DEFAULT '',
  REPETITIONS   INT          NOT NULL DEFAULT 0,
  TIMEOUT       INT          NOT NULL DEFAULT 0,
  BLOCKSIZE     INT          NOT NULL DEFAULT 0,
  DSCP          INT          NOT NULL DEFAULT 0,
  STATUS        INT          NOT NULL DEFAULT 0,
  SUCCESSCOUNT  INT          NOT NULL DEFAULT 0,
  FAILURECOUNT  INT          NOT NULL DEFAULT 0,
  AVERAGETIME   INT          NOT NULL DEFAULT 0,
  MINIMUMTIME   INT          NOT NULL DEFAULT 0,
  MAXIMUMTIME   INT          NOT NULL DEFAULT 0,
  OPERATOR      VARCHAR(100) NOT NULL DEFAULT '',
  OPERATORIP    VARCHAR(64)  NOT NULL DEFAULT '',
  CREATETIME    BIGINT       NOT NULL DEFAULT 0,
  REQUESTTIME   BIGINT       NOT NULL DEFAULT 0,
  ENDTIME       BIGINT       NOT NULL DEFAULT 0,
  -- Of a test that never ran (STATUS 3): the CPE's Fault to its start, or the reason (code 0).
  FAULTCODE     INT          NOT NULL DEFAULT 0,
  FAULTSTRING   VARCHAR(256) NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  KEY ix_device_diagnose_device (DEVICEID, STATUS)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Administration
-- Texts that are compared as names (login names, group, list and CPE user names, right ids) use a
-- binary collation: "Admin" and "admin" are two names.

-- Operator groups; AUTHORITYTYPE 0, 1 or 2 picks the default rights of t_default_authority.
CREATE TABLE IF NOT EXISTS t_opergroup (
  ID            INT          NOT NULL AUTO_INCREMENT,
  NAME          VARCHAR(30)  COLLATE utf8mb4_bin NOT NULL,
  AUTHORITYTYPE INT          NOT NULL DEFAULT 0,
  DESCRIPTION   VARCHAR(256) NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  UNIQUE KEY uk_opergroup_name (NAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Operators. PASSWORD holds the password encoded by ALGOTYPE (0 encrypt with the key KEYTEXT,
-- 1 Base64, 2 MD5 upper-case hex); ACCESSSTRATEGY is the access type of the lists that apply.
CREATE TABLE IF NOT EXISTS t_operator (
  ID             INT          NOT NULL AUTO_INCREMENT,
  LOGINNAME      VARCHAR(30)  COLLATE utf8mb4_bin NOT NULL,
  FULLNAME       VARCHAR(50)  NOT NULL DEFAULT '',
  ALGOTYPE       INT          NOT NULL DEFAULT 0,
  KEYTEXT        VARCHAR(50)  NOT NULL DEFAULT '',
  PASSWORD       VARCHAR(160) COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  GROUPID        INT          NOT NULL DEFAULT 0,
  ACCESSSTRATEGY INT          NOT NULL DEFAULT 0,
  DESCRIPTION    VARCHAR(256) NOT NULL DEFAULT '',
  -- What PASSWORD holds: 0 the text the client sends (older databases), 1 a salted PBKDF2 hash of it.
  PWDFORM        INT          NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  UNIQUE KEY uk_operator_loginname (LOGINNAME),
  KEY ix_operator_group (GROUPID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Rights granted to an operator and to a group (ids of the fixed right catalogue).
CREATE TABLE IF NOT EXISTS t_operator_auth (
  OPERATORID INT         NOT NULL,
  RIGHTID    VARCHAR(30) COLLATE utf8mb4_bin NOT NULL,
  PRIMARY KEY (OPERATORID, RIGHTID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS t_opergroup_auth (
  GROUPID INT         NOT NULL,
  RIGHTID VARCHAR(30) COLLATE utf8mb4_bin NOT NULL,
  PRIMARY KEY (GROUPID, RIGHTID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Default rights of each authority type, in the catalogue's order (SEQ).
CREATE TABLE IF NOT EXISTS t_default_authority (
  AUTHORITYTYPE INT         NOT NULL,
  SEQ           INT         NOT NULL,
  RIGHTID       VARCHAR(30) COLLATE utf8mb4_bin NOT NULL,
  PRIMARY KEY (AUTHORITYTYPE, RIGHTID),
  KEY ix_default_authority_order (AUTHORITYTYPE, SEQ)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- IP access lists (inclusive ranges of dotted IPv4 or of IPv6 texts); TYPE 0 permits the range, 1
-- refuses it.
CREATE TABLE IF NOT EXISTS t_access_list (
  ID          INT          NOT NULL AUTO_INCREMENT,
  NAME        VARCHAR(30)  COLLATE utf8mb4_bin NOT NULL,
  STARTIP     VARCHAR(45)  NOT NULL,
  ENDIP       VARCHAR(45)  NOT NULL,
  TYPE        INT          NOT NULL DEFAULT 0,
  DESCRIPTION VARCHAR(256) NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  UNIQUE KEY uk_access_list_name (NAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The access lists assigned to each operator.
CREATE TABLE IF NOT EXISTS t_operator_access (
  OPERATORID   INT NOT NULL,
  ACCESSLISTID INT NOT NULL,
  PRIMARY KEY (OPERATORID, ACCESSLISTID),
  KEY ix_operator_access_list (ACCESSLISTID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Operator sessions. ID is the session's own key: the login reply gives it to the client as its
-- "operator id", KeepAlive and DeleteOnlineOperator name the session by it, and the hub's purge and
-- the console's kick-out delete by it, so one row is one session even when an operator is logged
-- in twice. OPERATORID is the operator's key. LOGINIP is the client's address as the hub saw it.
CREATE TABLE IF NOT EXISTS t_onlineoperator (
  ID          INT         NOT NULL AUTO_INCREMENT,
  LOGINNAME   VARCHAR(30) COLLATE utf8mb4_bin NOT NULL,
  SESSIONID   VARCHAR(50) NOT NULL DEFAULT '',
  LOGINIP     VARCHAR(49) NOT NULL DEFAULT '',
  LISTENPORT  INT         NOT NULL DEFAULT 0,
  CONNECTPORT INT         NOT NULL DEFAULT 0,
  LOGINTIME   BIGINT      NOT NULL DEFAULT 0,
  POLLTIME    BIGINT      NOT NULL DEFAULT 0,
  OPERATORID  INT         NOT NULL DEFAULT 0,
  -- The session's secret: SHA-256 (hex) to find the session by, and the value derived from it that
  -- opens the pushes to the client (neither gives the secret back); ENDED 1 once an administrator
  -- ended the session, 2 once the operator's account was deleted.
  SECRETHASH  CHAR(64)     NOT NULL DEFAULT '',
  PUSHSECRET  VARCHAR(128) NOT NULL DEFAULT '',
  ENDED       TINYINT      NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  KEY ix_onlineoperator_secret (SECRETHASH),
  KEY ix_onlineoperator_login (LOGINNAME),
  KEY ix_onlineoperator_operator (OPERATORID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- CPE authentication users: the CWMP endpoint checks a CPE's management-server credentials
-- against USERNAME and PASSWORD (protected under the machine key, as the settings files keep
-- passwords: the check needs the CPE's own values back; older rows hold them in the clear).
CREATE TABLE IF NOT EXISTS t_device_auth_user (
  ID          INT          NOT NULL AUTO_INCREMENT,
  USERNAME    VARCHAR(64)  COLLATE utf8mb4_bin NOT NULL,
  PASSWORD    VARCHAR(128) COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  DESCRIPTION VARCHAR(256) NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  UNIQUE KEY uk_device_auth_user_name (USERNAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The few addresses each device key proved its pair from lately (as the CWMP endpoint counts
-- addresses: an IPv6 peer by its /64), a row each, and the CPE authentication user it proved there
-- (0: the configured pair), read again when the endpoint starts: a CPE that proved from an address
-- keeps its place there while others' wrong credentials hold the address.
CREATE TABLE IF NOT EXISTS t_cpe_proof (
  DEVICEKEY   VARCHAR(160) COLLATE utf8mb4_bin NOT NULL,
  ADDRESS     VARCHAR(64)  COLLATE utf8mb4_bin NOT NULL,
  PROVEDTIME  BIGINT       NOT NULL,
  USERID      INT          NOT NULL DEFAULT -1,
  PRIMARY KEY (DEVICEKEY, ADDRESS),
  KEY ix_cpe_proof_time (PROVEDTIME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The system parameters: one row (ID 1). The settings that other programs read are mirrored into
-- systemParam.ini when they are set, and shown as the file holds them (it is what those programs
-- use). The passwords are protected under the machine key.
CREATE TABLE IF NOT EXISTS t_system_param (
  ID              INT          NOT NULL,
  OPERATORIDLE    INT          NOT NULL DEFAULT 30,
  OPERSAME        INT          NOT NULL DEFAULT 0,
  HEARTTIME       INT          NOT NULL DEFAULT 20,
  FILESTATUS      INT          NOT NULL DEFAULT 0,
  FILEIP          VARCHAR(15)  NOT NULL DEFAULT '0.0.0.0',
  FILEPORT        INT          NOT NULL DEFAULT 9090,
  FILEMODE        INT          NOT NULL DEFAULT 0,
  FILEUSERNAME    VARCHAR(30)  NOT NULL DEFAULT 'admin',
  FILEPASSWORD    VARCHAR(128) NOT NULL DEFAULT '',
  STATUSPOLL      INT          NOT NULL DEFAULT 5,
  CONFIGPOLL      INT          NOT NULL DEFAULT 60,
  CYCLENOTIFYTIME INT          NOT NULL DEFAULT 300,
  CONNUSERNAME    VARCHAR(30)  NOT NULL DEFAULT '',
  CONNPASSWORD    VARCHAR(128) NOT NULL DEFAULT '',
  AUTOADDCPE      INT          NOT NULL DEFAULT 0,
  PASSSTATUS      INT          NOT NULL DEFAULT 1,
  GENERALPASSWORD VARCHAR(128) NOT NULL DEFAULT '',
  PRIMARY KEY (ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT IGNORE INTO t_system_param (ID) VALUES (1);

-- Default rights: type 0 every right of the catalogue, type 1 all but the administration of
-- operators, groups, sessions, parameters and CPE users, type 2 looking only.
INSERT IGNORE INTO t_default_authority (AUTHORITYTYPE, SEQ, RIGHTID) VALUES
  (0,1,'SYS'),
  (0,2,'SYS_OM'),
  (0,3,'SYS_OM_OPER'),
  (0,4,'SYS_OM_OPER_VIEW'),
  (0,5,'SYS_OM_OPER_ADD'),
  (0,6,'SYS_OM_OPER_MOD'),
  (0,7,'SYS_OM_OPER_DEL'),
  (0,8,'SYS_OM_OPER_FRESH'),
  (0,9,'SYS_OM_GRP'),
  (0,10,'SYS_OM_GRP_VIEW'),
  (0,11,'SYS_OM_GRP_ADD'),
  (0,12,'SYS_OM_GRP_MOD'),
  (0,13,'SYS_OM_GRP_DEL'),
  (0,14,'SYS_OM_GRP_FRESH'),
  (0,15,'SYS_OM_OL'),
  (0,16,'SYS_OM_OL_VIEW'),
  (0,17,'SYS_OM_OL_KICK'),
  (0,18,'SYS_OM_OL_FRESH'),
  (0,19,'SYS_OM_MPW'),
  (0,20,'SYS_SM'),
  (0,21,'SYS_SM_OLOG'),
  (0,22,'SYS_SM_PARA'),
  (0,23,'SYS_SM_PARA_VIEW'),
  (0,24,'SYS_SM_PARA_OK'),
  (0,25,'SYS_SM_CPE'),
  (0,26,'SYS_SM_CPE_VIEW'),
  (0,27,'SYS_SM_CPE_ADD'),
  (0,28,'SYS_SM_CPE_MOD'),
  (0,29,'SYS_SM_CPE_DEL'),
  (0,30,'SYS_SM_CPE_FRESH'),
  (0,31,'SYS_SM_LANG'),
  (0,32,'SYS_LOCK'),
  (0,33,'SYS_EXIT'),
  (0,34,'DEV'),
  (0,35,'DEV_ADD'),
  (0,36,'DEV_TYPE'),
  (0,37,'DEV_TYPE_VIEW'),
  (0,38,'DEV_TYPE_ADD'),
  (0,39,'DEV_TYPE_MOD'),
  (0,40,'DEV_TYPE_DEL'),
  (0,41,'DEV_TYPE_FRESH'),
  (0,42,'DEV_INCORD'),
  (0,43,'DEV_DETAIL'),
  (0,44,'DEV_DETAIL_VIEW'),
  (0,45,'DEV_DETAIL_MOD'),
  (0,46,'DEV_DEL'),
  (0,47,'DEV_IMPORT'),
  (0,48,'DEV_EXPORT'),
  (0,49,'DEV_ADOGRP'),
  (0,50,'DEV_INFORM'),
  (0,51,'DEV_POLL'),
  (0,52,'DEV_DATAM'),
  (0,53,'DEV_DIAG'),
  (0,54,'DEV_REBOOT'),
  (0,55,'DEV_RESET'),
  (0,56,'DEV_GRP'),
  (0,57,'DEV_GRP_ADD'),
  (0,58,'DEV_GRP_MOD'),
  (0,59,'DEV_GRP_DEL'),
  (0,60,'DEV_GRP_FRESH'),
  (0,61,'CFG'),
  (0,62,'CFG_TEMP'),
  (0,63,'CFG_TEMP_VIEW'),
  (0,64,'CFG_TEMP_ADD'),
  (0,65,'CFG_TEMP_MOD'),
  (0,66,'CFG_TEMP_DEL'),
  (0,67,'CFG_TEMP_EX'),
  (0,68,'CFG_TEMP_DP'),
  (0,69,'CFG_TEMP_FRESH'),
  (0,70,'CFG_SOFT'),
  (0,71,'CFG_SOFT_VIEW'),
  (0,72,'CFG_SOFT_ADD'),
  (0,73,'CFG_SOFT_MOD'),
  (0,74,'CFG_SOFT_DEL'),
  (0,75,'CFG_SOFT_EX'),
  (0,76,'CFG_SOFT_DP'),
  (0,77,'CFG_SOFT_FRESH'),
  (0,78,'CFG_DEPLOY'),
  (0,79,'CFG_DEPLOY_VIEW'),
  (0,80,'CFG_DEPLOY_EXE'),
  (0,81,'CFG_DEPLOY_HANG'),
  (0,82,'CFG_DEPLOY_RESUME'),
  (0,83,'CFG_DEPLOY_MOD'),
  (0,84,'CFG_DEPLOY_DEL'),
  (0,85,'CFG_DEPLOY_FRESH'),
  (0,86,'CFG_DPSOFT'),
  (0,87,'CFG_DPCFG'),
  (0,88,'CFG_BACK'),
  (0,89,'CFG_BACK_VIEW'),
  (0,90,'CFG_BACK_ADD'),
  (0,91,'CFG_BACK_MOD'),
  (0,92,'CFG_BACK_DEL'),
  (0,93,'CFG_BACK_FRESH'),
  (0,94,'PERF'),
  (0,95,'PERF_MONI'),
  (0,96,'PERF_RPT'),
  (0,97,'HELP'),
  (0,98,'HELP_TEXT'),
  (0,99,'HELP_ABOUT'),
  (1,1,'SYS'),
  (1,2,'SYS_OM'),
  (1,3,'SYS_OM_OL'),
  (1,4,'SYS_OM_OL_VIEW'),
  (1,5,'SYS_OM_OL_FRESH'),
  (1,6,'SYS_OM_MPW'),
  (1,7,'SYS_SM'),
  (1,8,'SYS_SM_OLOG'),
  (1,9,'SYS_SM_PARA'),
  (1,10,'SYS_SM_PARA_VIEW'),
  (1,11,'SYS_SM_CPE'),
  (1,12,'SYS_SM_CPE_VIEW'),
  (1,13,'SYS_SM_CPE_FRESH'),
  (1,14,'SYS_SM_LANG'),
  (1,15,'SYS_LOCK'),
  (1,16,'SYS_EXIT'),
  (1,17,'DEV'),
  (1,18,'DEV_ADD'),
  (1,19,'DEV_TYPE'),
  (1,20,'DEV_TYPE_VIEW'),
  (1,21,'DEV_TYPE_ADD'),
  (1,22,'DEV_TYPE_MOD'),
  (1,23,'DEV_TYPE_DEL'),
  (1,24,'DEV_TYPE_FRESH'),
  (1,25,'DEV_INCORD'),
  (1,26,'DEV_DETAIL'),
  (1,27,'DEV_DETAIL_VIEW'),
  (1,28,'DEV_DETAIL_MOD'),
  (1,29,'DEV_DEL'),
  (1,30,'DEV_IMPORT'),
  (1,31,'DEV_EXPORT'),
  (1,32,'DEV_ADOGRP'),
  (1,33,'DEV_INFORM'),
  (1,34,'DEV_POLL'),
  (1,35,'DEV_DATAM'),
  (1,36,'DEV_DIAG'),
  (1,37,'DEV_REBOOT'),
  (1,38,'DEV_RESET'),
  (1,39,'DEV_GRP'),
  (1,40,'DEV_GRP_ADD'),
  (1,41,'DEV_GRP_MOD'),
  (1,42,'DEV_GRP_DEL'),
  (1,43,'DEV_GRP_FRESH'),
  (1,44,'CFG'),
  (1,45,'CFG_TEMP'),
  (1,46,'CFG_TEMP_VIEW'),
  (1,47,'CFG_TEMP_ADD'),
  (1,48,'CFG_TEMP_MOD'),
  (1,49,'CFG_TEMP_DEL'),
  (1,50,'CFG_TEMP_EX'),
  (1,51,'CFG_TEMP_DP'),
  (1,52,'CFG_TEMP_FRESH'),
  (1,53,'CFG_SOFT'),
  (1,54,'CFG_SOFT_VIEW'),
  (1,55,'CFG_SOFT_ADD'),
  (1,56,'CFG_SOFT_MOD'),
  (1,57,'CFG_SOFT_DEL'),
  (1,58,'CFG_SOFT_EX'),
  (1,59,'CFG_SOFT_DP'),
  (1,60,'CFG_SOFT_FRESH'),
  (1,61,'CFG_DEPLOY'),
  (1,62,'CFG_DEPLOY_VIEW'),
  (1,63,'CFG_DEPLOY_EXE'),
  (1,64,'CFG_DEPLOY_HANG'),
  (1,65,'CFG_DEPLOY_RESUME'),
  (1,66,'CFG_DEPLOY_MOD'),
  (1,67,'CFG_DEPLOY_DEL'),
  (1,68,'CFG_DEPLOY_FRESH'),
  (1,69,'CFG_DPSOFT'),
  (1,70,'CFG_DPCFG'),
  (1,71,'CFG_BACK'),
  (1,72,'CFG_BACK_VIEW'),
  (1,73,'CFG_BACK_ADD'),
  (1,74,'CFG_BACK_MOD'),
  (1,75,'CFG_BACK_DEL'),
  (1,76,'CFG_BACK_FRESH'),
  (1,77,'PERF'),
  (1,78,'PERF_MONI'),
  (1,79,'PERF_RPT'),
  (1,80,'HELP'),
  (1,81,'HELP_TEXT'),
  (1,82,'HELP_ABOUT'),
  (2,1,'SYS'),
  (2,2,'SYS_OM'),
  (2,3,'SYS_OM_MPW'),
  (2,4,'SYS_SM'),
  (2,5,'SYS_SM_OLOG'),
  (2,6,'SYS_SM_LANG'),
  (2,7,'SYS_LOCK'),
  (2,8,'SYS_EXIT'),
  (2,9,'DEV'),
  (2,10,'DEV_TYPE'),
  (2,11,'DEV_TYPE_VIEW'),
  (2,12,'DEV_TYPE_FRESH'),
  (2,13,'DEV_INCORD'),
  (2,14,'DEV_DETAIL'),
  (2,15,'DEV_DETAIL_VIEW'),
  (2,16,'DEV_EXPORT'),
  (2,17,'CFG'),
  (2,18,'CFG_TEMP'),
  (2,19,'CFG_TEMP_VIEW'),
  (2,20,'CFG_TEMP_FRESH'),
  (2,21,'CFG_SOFT'),
  (2,22,'CFG_SOFT_VIEW'),
  (2,23,'CFG_SOFT_FRESH'),
  (2,24,'CFG_DEPLOY'),
  (2,25,'CFG_DEPLOY_VIEW'),
  (2,26,'CFG_DEPLOY_FRESH'),
  (2,27,'CFG_BACK'),
  (2,28,'CFG_BACK_VIEW'),
  (2,29,'CFG_BACK_FRESH'),
  (2,30,'PERF'),
  (2,31,'PERF_MONI'),
  (2,32,'PERF_RPT'),
  (2,33,'HELP'),
  (2,34,'HELP_TEXT'),
  (2,35,'HELP_ABOUT');

-- Databases made before sessions had secrets and passwords were hashed (the hub hashes the rows of
-- form 0 when it starts).
ALTER TABLE t_operator MODIFY PASSWORD VARCHAR(160) COLLATE utf8mb4_bin NOT NULL DEFAULT '';
ALTER TABLE t_operator ADD COLUMN IF NOT EXISTS PWDFORM INT NOT NULL DEFAULT 0;
ALTER TABLE t_onlineoperator ADD COLUMN IF NOT EXISTS SECRETHASH CHAR(64) NOT NULL DEFAULT '';
ALTER TABLE t_onlineoperator ADD COLUMN IF NOT EXISTS PUSHSECRET VARCHAR(128) NOT NULL DEFAULT '';
ALTER TABLE t_onlineoperator ADD COLUMN IF NOT EXISTS ENDED TINYINT NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS ix_onlineoperator_secret ON t_onlineoperator (SECRETHASH);
-- Sessions of databases made before the pushes had a value of their own kept the secret itself,
-- protected: that form goes (their pushes stop until the operator logs in again).
UPDATE t_onlineoperator SET PUSHSECRET = '' WHERE PUSHSECRET LIKE '{P1}%';

-- Databases made before stored passwords were protected (old rows read as they stand).
ALTER TABLE t_device_auth_user MODIFY PASSWORD VARCHAR(128) COLLATE utf8mb4_bin NOT NULL DEFAULT '';
ALTER TABLE t_system_param MODIFY FILEPASSWORD VARCHAR(128) NOT NULL DEFAULT '',
  MODIFY CONNPASSWORD VARCHAR(128) NOT NULL DEFAULT '', MODIFY GENERALPASSWORD VARCHAR(128) NOT NULL DEFAULT '';
ALTER TABLE t_device MODIFY PASSWORD VARCHAR(384) NOT NULL DEFAULT '';

-- Databases made before access lists held IPv6 ranges (their IPv4 rows read as before).
ALTER TABLE t_access_list MODIFY STARTIP VARCHAR(45) NOT NULL;
ALTER TABLE t_access_list MODIFY ENDIP VARCHAR(45) NOT NULL;

-- Databases made before the queued-work marker.
ALTER TABLE t_device ADD COLUMN IF NOT EXISTS WORKSEQ INT NOT NULL DEFAULT 0;
ALTER TABLE t_device ADD COLUMN IF NOT EXISTS IDLESEQ INT NOT NULL DEFAULT -1;
-- Databases made before the data-model root was kept.
ALTER TABLE t_device ADD COLUMN IF NOT EXISTS DATAMODELROOT VARCHAR(32) NOT NULL DEFAULT '';
-- Databases made before devices kept the user their CPE proved (their devices take their next proof's).
ALTER TABLE t_device ADD COLUMN IF NOT EXISTS AUTHUSERID INT NOT NULL DEFAULT 0;
-- Databases made before a kept proof named its user: -1, nobody's (0 is the configured pair's), so their
-- devices are remembered again at their next proof.
ALTER TABLE t_cpe_proof ADD COLUMN IF NOT EXISTS USERID INT NOT NULL DEFAULT -1;
-- Databases that took the column when its default was 0: their rows from before it are the
-- configured pair's by mistake. Nothing tells those from the configured pair's proofs kept since, so
-- all of them become nobody's (each remembered again at its next proof), once: then the default is -1.
SET @cpe_proof_users := (SELECT IF(COUNT(*) = 1, 'UPDATE t_cpe_proof SET USERID = -1 WHERE USERID = 0', 'DO 0')
  FROM information_schema.COLUMNS
  WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 't_cpe_proof' AND COLUMN_NAME = 'USERID'
    AND COLUMN_DEFAULT = '0');
PREPARE cpe_proof_users FROM @cpe_proof_users;
EXECUTE cpe_proof_users;
DEALLOCATE PREPARE cpe_proof_users;
ALTER TABLE t_cpe_proof ALTER COLUMN USERID SET DEFAULT -1;
-- Databases made before a device kept a row for each of its addresses (their one row stays).
SET @cpe_proof_key := (SELECT IF(COUNT(*) = 2, 'DO 0',
    'ALTER TABLE t_cpe_proof DROP PRIMARY KEY, ADD PRIMARY KEY (DEVICEKEY, ADDRESS)')
  FROM information_schema.KEY_COLUMN_USAGE
  WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 't_cpe_proof' AND CONSTRAINT_NAME = 'PRIMARY');
PREPARE cpe_proof_key FROM @cpe_proof_key;
EXECUTE cpe_proof_key;
DEALLOCATE PREPARE cpe_proof_key;
-- Databases made before device keys compared byte by byte (their keys were unique in any case already).
ALTER TABLE t_device MODIFY OUI VARCHAR(64) COLLATE utf8mb4_bin NOT NULL DEFAULT '',
  MODIFY SERIALNUMBER VARCHAR(64) COLLATE utf8mb4_bin NOT NULL DEFAULT '';
-- Databases made before task rows kept the CPE's fault and operations their log record.
ALTER TABLE t_deploy_devices ADD COLUMN IF NOT EXISTS FAULTCODE INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS FAULTSTRING VARCHAR(256) NOT NULL DEFAULT '';
ALTER TABLE t_backup_devices ADD COLUMN IF NOT EXISTS FAULTCODE INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS FAULTSTRING VARCHAR(256) NOT NULL DEFAULT '';
-- Databases made before task rows counted a failed device's applied lines.
ALTER TABLE t_deploy_devices ADD COLUMN IF NOT EXISTS LINESAPPLIED INT NOT NULL DEFAULT 0 AFTER FAULTSTRING,
  ADD COLUMN IF NOT EXISTS LINECOUNT INT NOT NULL DEFAULT 0 AFTER LINESAPPLIED;
ALTER TABLE t_backup_devices ADD COLUMN IF NOT EXISTS LINESAPPLIED INT NOT NULL DEFAULT 0 AFTER FAULTSTRING,
  ADD COLUMN IF NOT EXISTS LINECOUNT INT NOT NULL DEFAULT 0 AFTER LINESAPPLIED;
ALTER TABLE t_rpc_operator ADD COLUMN IF NOT EXISTS OPERLOGID INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS OPERLOGTIME BIGINT NOT NULL DEFAULT 0;

-- Work for a device is queued by a row that is, or becomes, pending in one of these five tables; each
-- such row moves the device's WORKSEQ on in the same transaction. (A row that stays pending needs no
-- move: a device with pending work is never marked idle.)
CREATE TRIGGER IF NOT EXISTS tg_deploy_devices_queued AFTER INSERT ON t_deploy_devices FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1 WHERE ID = NEW.DEVICE_ID;
CREATE TRIGGER IF NOT EXISTS tg_deploy_devices_requeued AFTER UPDATE ON t_deploy_devices FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1
  WHERE ID = NEW.DEVICE_ID AND (NEW.FINISH_STATUS = -1 OR (NEW.FINISH_STATUS = 2 AND NEW.WAKE_FAILED = 1));
CREATE TRIGGER IF NOT EXISTS tg_backup_devices_queued AFTER INSERT ON t_backup_devices FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1 WHERE ID = NEW.DEVICE_ID;
CREATE TRIGGER IF NOT EXISTS tg_backup_devices_requeued AFTER UPDATE ON t_backup_devices FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1
  WHERE ID = NEW.DEVICE_ID AND (NEW.FINISH_STATUS = -1 OR (NEW.FINISH_STATUS = 2 AND NEW.WAKE_FAILED = 1));
CREATE TRIGGER IF NOT EXISTS tg_rpc_operator_queued AFTER INSERT ON t_rpc_operator FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1 WHERE ID = NEW.DEVICEID;
CREATE TRIGGER IF NOT EXISTS tg_rpc_operator_requeued AFTER UPDATE ON t_rpc_operator FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1 WHERE ID = NEW.DEVICEID AND NEW.STATUS = 0;
CREATE TRIGGER IF NOT EXISTS tg_device_diagnose_queued AFTER INSERT ON t_device_diagnose FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1 WHERE ID = NEW.DEVICEID;
CREATE TRIGGER IF NOT EXISTS tg_device_diagnose_requeued AFTER UPDATE ON t_device_diagnose FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1 WHERE ID = NEW.DEVICEID AND NEW.STATUS = 0;
CREATE TRIGGER IF NOT EXISTS tg_data_stat_devices_queued AFTER INSERT ON t_data_stat_devices FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1 WHERE ID = NEW.DEVICEID;
-- A monitor's polls rewrite LASTTIME of an active row: only a row that turns active (or moves) counts.
CREATE TRIGGER IF NOT EXISTS tg_data_stat_devices_requeued AFTER UPDATE ON t_data_stat_devices FOR EACH ROW
  UPDATE t_device SET WORKSEQ = WORKSEQ + 1
  WHERE ID = NEW.DEVICEID AND NEW.STATUS = 0 AND (OLD.STATUS <> 0 OR OLD.DEVICEID <> NEW.DEVICEID);

-- Databases made before a ping that never ran kept why.
ALTER TABLE t_device_diagnose ADD COLUMN IF NOT EXISTS FAULTCODE INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS FAULTSTRING VARCHAR(256) NOT NULL DEFAULT '';
-- Databases made before transfer waits were counted on a steady clock (their waits start again).
ALTER TABLE t_transfer_wait ADD COLUMN IF NOT EXISTS WAITED BIGINT NOT NULL DEFAULT 0;
-- Databases made before a task's creation could be seen unfinished (their tasks are all made).
ALTER TABLE t_deploy_task ADD COLUMN IF NOT EXISTS UNFINISHED BIGINT NOT NULL DEFAULT 0;
ALTER TABLE t_backup_task ADD COLUMN IF NOT EXISTS UNFINISHED BIGINT NOT NULL DEFAULT 0;
-- Databases made before saves were checked against changes made meanwhile: the change counter, who
-- made the last change and when, of the records two operators may edit at once.
ALTER TABLE t_device_tempalte ADD COLUMN IF NOT EXISTS MODIFYSEQ INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS MODIFIER VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS MODIFYTIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE t_deploy_task ADD COLUMN IF NOT EXISTS MODIFYSEQ INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS MODIFIER VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS MODIFYTIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE t_backup_task ADD COLUMN IF NOT EXISTS MODIFYSEQ INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS MODIFIER VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS MODIFYTIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE t_operator ADD COLUMN IF NOT EXISTS MODIFYSEQ INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS MODIFIER VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS MODIFYTIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE t_opergroup ADD COLUMN IF NOT EXISTS MODIFYSEQ INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS MODIFIER VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS MODIFYTIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE t_system_param ADD COLUMN IF NOT EXISTS MODIFYSEQ INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS MODIFIER VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS MODIFYTIME BIGINT NOT NULL DEFAULT 0;
-- Databases made before device records, CPE authentication users and IP access lists were checked
-- against changes made meanwhile.
ALTER TABLE t_device ADD COLUMN IF NOT EXISTS MODIFYSEQ INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS MODIFIER VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS MODIFYTIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE t_device_auth_user ADD COLUMN IF NOT EXISTS MODIFYSEQ INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS MODIFIER VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS MODIFYTIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE t_access_list ADD COLUMN IF NOT EXISTS MODIFYSEQ INT NOT NULL DEFAULT 0,
  ADD COLUMN IF NOT EXISTS MODIFIER VARCHAR(100) NOT NULL DEFAULT '',
  ADD COLUMN IF NOT EXISTS MODIFYTIME BIGINT NOT NULL DEFAULT 0;
-- Databases made when a new device's inform interval was 60 s by default, which neither a device's
-- detail nor the System Parameters form takes (90 to 65535 s): brought to the nearest end of that range.
UPDATE t_system_param SET CYCLENOTIFYTIME = LEAST(GREATEST(CYCLENOTIFYTIME, 90), 65535)
  WHERE CYCLENOTIFYTIME < 90 OR CYCLENOTIFYTIME > 65535;
