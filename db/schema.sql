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
  PRIMARY KEY (ID),
  UNIQUE KEY uk_deploy_task_name (NAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Devices of a deploy task and how far each got (-1 pending, 2 failed, 3 done).
-- Columns are read by position: keep their order.
CREATE TABLE IF NOT EXISTS t_deploy_devices (
  DEPLOY_TASK_ID INT NOT NULL,
  DEVICE_ID      INT NOT NULL,
  FINISH_STATUS  INT NOT NULL DEFAULT -1,
  KEY ix_deploy_devices_task (DEPLOY_TASK_ID, DEVICE_ID),
  -- A CPE session looks up its own pending rows.
  KEY ix_deploy_devices_device (DEVICE_ID, FINISH_STATUS)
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
  PRIMARY KEY (ID),
  UNIQUE KEY uk_backup_task_name (NAME)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Devices of a backup task and the state of each upload (-1 pending, 2 failed, 3 done).
CREATE TABLE IF NOT EXISTS t_backup_devices (
  BACKUP_TASK_ID INT NOT NULL,
  DEVICE_ID      INT NOT NULL,
  FINISH_STATUS  INT NOT NULL DEFAULT -1,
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
