#!/usr/bin/env python3
"""Writes the client's help books: help/client_help_enu/ and help/client_help_chs/ (one HTML page
per window) and the index files help/client_help_enu.txt and client_help_chs.txt that map each
window's help key (a language text) to its page.

    scripts/make_client_help.py [HELP_FOLDER]      (default: help/ of the source tree)
"""
import html
import os
import sys

# key, page, English title, English text, Chinese title, Chinese text
PAGES = [
    ("IDH_MAIN_WINDOW", "main_window.html", "The main window",
     "The left side shows the device groups; choosing a group lists its devices on the right, page by page. "
     "Right-click a device for its commands and a group for the group commands. The menus and the tool bar "
     "open the management windows your rights allow. The status bar shows hints, your login name, when you "
     "logged in, the server and how long you have been online; while the server's database is away it says so, "
     "and the client goes on once it is back. The client locks itself after the idle time "
     "set in the system parameters; System, Lock System locks it at once.",
     "主窗口",
     "左侧显示设备组，选择一个组后右侧分页列出其中的设备。右键单击设备可使用设备命令，右键单击组可使用组命令。"
     "菜单和工具栏打开您的权限所允许的管理窗口。状态栏显示提示、登录名、登录时间、服务器和在线时长；"
     "服务器的数据库不可用时状态栏会说明，数据库恢复后客户端即继续工作。"
     "在系统参数设定的空闲时间后客户端会自动锁定；“系统”菜单中的“锁定系统”可立即锁定。"),
    ("IDH_USER_LOGIN", "login.html", "Logging in",
     "Choose the server, enter your login name and password and press Login. After three refused attempts "
     "the client closes. The server list can be edited with the button beside it. While the server's database "
     "is away the login says so; try again once it is back.",
     "登录",
     "选择服务器，输入登录名和密码后单击“登录”。连续三次登录失败后客户端将关闭。服务器列表可通过旁边的按钮编辑。"
     "服务器的数据库不可用时，登录会说明这一点；请在其恢复后重试。"),
    ("IDH_OPERATOR", "operators.html", "Operators",
     "Lists the operators of the system. Add, change or delete an operator with the buttons; Refresh loads the "
     "list again. Which buttons you see depends on your rights. Deleting an operator who is logged in asks by "
     "name; that operator's client is told at its next heartbeat and goes back to its login form.",
     "操作员", "列出系统中的操作员。使用按钮添加、修改或删除操作员；“刷新”重新加载列表。可见的按钮取决于您的权限。"
     "删除当前已登录的操作员时会点名询问；该操作员的客户端在下一次心跳时得知，并回到登录窗口。"),
    ("IDH_ADD_OPERATOR", "operator_add.html", "Adding an operator",
     "Enter the login name, the password twice and the operator's details, choose the operator group and tick "
     "the rights the operator gets. A password has 5 to 20 characters.",
     "添加操作员", "输入登录名、两次密码和操作员信息，选择操作员组并勾选该操作员的权限。密码长度为 5 到 20 个字符。"),
    ("IDH_MODIFY_OPERATOR", "operator_modify.html", "Changing an operator",
     "Change the operator's details, group and rights. The login name cannot be changed.",
     "修改操作员", "修改操作员的信息、所属组和权限。登录名不能修改。"),
    ("IDH_OPERATOR_GROUP", "operator_groups.html", "Operator groups",
     "An operator group is a named set of rights that new operators of the group receive. Add, change or "
     "delete groups with the buttons.",
     "操作员组", "操作员组是一组命名的权限，组中新操作员将获得这些权限。使用按钮添加、修改或删除操作员组。"),
    ("IDH_ADD_OPERATOR_GROUP", "operator_group_add.html", "Adding an operator group",
     "Name the group, pick an authority type to start from its default rights, then tick or untick rights.",
     "添加操作员组", "输入组名，选择权限类型以其默认权限为起点，再勾选或取消权限。"),
    ("IDH_MODIFY_OPERATOR_GROUP", "operator_group_modify.html", "Changing an operator group",
     "Change the group's description and rights.",
     "修改操作员组", "修改操作员组的描述和权限。"),
    ("IDH_ONLINE_OPERATOR", "online_operators.html", "Online operators",
     "Shows who is logged in now, from where and since when. An operator you log out must log in again.",
     "在线操作员", "显示当前登录的操作员、登录地址和登录时间。被注销的操作员需要重新登录。"),
    ("IDH_MODIFY_PASSWORD", "password.html", "Changing your password",
     "Enter your current password and the new one twice. The new password takes effect at once.",
     "修改密码", "输入当前密码并两次输入新密码。新密码立即生效。"),
    ("IDH_OPERATION_LOG", "operation_log.html", "Operation log",
     "Lists what operators did, newest first. Narrow the list by operator, time and result; export it to a file.",
     "操作日志", "按时间倒序列出操作员的操作。可按操作员、时间和结果筛选，并可导出到文件。"),
    ("IDH_SYSTEM_PARAMETER", "system_parameters.html", "System parameters",
     "Sets the idle time after which clients lock, the heartbeat time of the client session and the other "
     "settings of the server. The values are checked before they are sent.",
     "系统参数", "设置客户端自动锁定的空闲时间、客户端会话的心跳时间以及服务器的其他设置。发送前会检查各项数值。"),
    ("IDH_CPE_AUTH_USER", "cpe_users.html", "CPE authentication users",
     "The user names and passwords with which devices authenticate to the server.",
     "CPE 认证用户", "设备向服务器认证时使用的用户名和密码。"),
    ("IDH_ADD_CPE_AUTH_USER", "cpe_user_add.html", "Adding a CPE user",
     "Enter the user name and the password the devices will use.",
     "添加 CPE 用户", "输入设备将使用的用户名和密码。"),
    ("IDH_MODIFY_CPE_AUTH_USER", "cpe_user_modify.html", "Changing a CPE user",
     "Change the password or description of the user. The password box shows a placeholder of fixed length, "
     "never the stored password; left empty, the stored password stays.",
     "修改 CPE 用户", "修改该用户的密码或描述。密码框只显示固定长度的占位符，从不显示已保存的密码；不填写时保留已保存的密码。"),
    ("IDH_ADD_DEVICE", "device_add.html", "Adding a device",
     "Enter the OUI, serial number and the other details of a device that has not contacted the server yet.",
     "添加设备", "输入尚未连接服务器的设备的 OUI、序列号及其他信息。"),
    ("IDH_DEVICE_TYPE", "device_types.html", "Device types",
     "Device types group devices by manufacturer, OUI and product class.",
     "设备类型", "设备类型按厂商、OUI 和产品类别对设备分类。"),
    ("IDH_ADD_DEVICE_TYPE", "device_type_add.html", "Adding a device type",
     "Enter the manufacturer, OUI, product class and a description.",
     "添加设备类型", "输入厂商、OUI、产品类别和描述。"),
    ("IDH_MODIFY_DEVICE_TYPE", "device_type_modify.html", "Changing a device type",
     "Change the description of the device type.",
     "修改设备类型", "修改设备类型的描述。"),
    ("IDH_INTERACTION_RECORD", "interaction_records.html", "Interaction records",
     "Shows the messages exchanged between devices and the server. Choose devices and a time span, then search.",
     "交互记录", "显示设备与服务器之间交换的消息。选择设备和时间范围后查询。"),
    ("IDH_DATA_MODEL", "data_model.html", "Data model",
     "Browse the parameters of a device, read their values and set writable ones.",
     "数据模型", "浏览设备的参数，读取参数值并设置可写参数。"),
    ("IDH_DEVICE_DIAGNOSE", "diagnostics.html", "Device diagnostics",
     "Runs a test such as ping or trace route on a device and shows the result.",
     "设备诊断", "在设备上运行 ping 或路由跟踪等测试并显示结果。"),
    ("IDH_CONFIG_TEMPLATE_LIBRARY", "templates.html", "Configuration templates",
     "Templates hold parameter values to send to devices. Add, change, export or deploy them here.",
     "配置模板", "模板保存要下发给设备的参数值。可在此添加、修改、导出或部署模板。"),
    ("IDH_ADD_CONFIG_TEMPLATE", "template_add.html", "Adding a template",
     "Name the template, choose the device type and enter the parameters and their values.",
     "添加模板", "输入模板名称，选择设备类型，并输入参数及其值。"),
    ("IDH_MODIFY_CONFIG_TEMPLATE", "template_modify.html", "Changing a template",
     "Change the parameters and values of the template.",
     "修改模板", "修改模板的参数和值。"),
    ("IDH_SOFTWARE_LIBRARY", "software_library.html", "Software library",
     "Software images that can be sent to devices. Add, change, export or deploy them here.",
     "软件库", "可下发给设备的软件版本。可在此添加、修改、导出或部署软件。"),
    ("IDH_SOFTWARE", "software_edit.html", "Adding or changing software",
     "Choose the file, the device type and the version the image brings.",
     "添加或修改软件", "选择文件、设备类型和该软件的版本。"),
    ("IDH_DEPLOY_TASK", "deploy_tasks.html", "Deploy tasks",
     "Lists the tasks that send software or configuration to devices, with their progress. Start, hold, "
     "resume, change or delete a task.",
     "部署任务", "列出向设备下发软件或配置的任务及其进度。可启动、暂停、恢复、修改或删除任务。"),
    ("IDH_MODIFY_DEPLOY_TASK", "deploy_task_modify.html", "Changing a deploy task",
     "Change the time and the devices of a task that has not finished.",
     "修改部署任务", "修改尚未完成的任务的时间和设备。"),
    ("IDH_DEPLOY", "deploy.html", "Deploying to devices",
     "Choose what to send, the devices or groups that receive it and when the task runs.",
     "部署到设备", "选择要下发的内容、接收的设备或组以及任务的执行时间。"),
    ("IDH_BACKUP_TASK", "backup_tasks.html", "Backup tasks",
     "Tasks that save the configuration of devices on the server.",
     "备份任务", "将设备配置保存到服务器的任务。"),
    ("IDH_ADD_BACKUP_TASK", "backup_task_add.html", "Adding a backup task",
     "Choose the devices and when their configuration is saved.",
     "添加备份任务", "选择设备以及保存其配置的时间。"),
    ("IDH_MODIFY_BACKUP_TASK", "backup_task_modify.html", "Changing a backup task",
     "Change the devices or the time of the backup task.",
     "修改备份任务", "修改备份任务的设备或时间。"),
    ("IDH_MONITOR", "monitor.html", "Monitor information",
     "Watch values that devices report, as lists and charts.",
     "监控信息", "以列表和图表查看设备上报的数值。"),
    ("IDH_ADD_MONITOR", "monitor_add.html", "Adding a monitor",
     "Choose the device, the parameter to watch and how often it is read.",
     "添加监控", "选择设备、要监控的参数以及读取周期。"),
    ("IDH_REPORT_SETTINGS", "report_settings.html", "Statistical report",
     "Choose what the report counts and the time span, then build it.",
     "统计报表", "选择报表统计的内容和时间范围，然后生成报表。"),
]


def page(title, text, lang):
    return ("<!DOCTYPE html>\n<html lang=\"%s\"><head><meta charset=\"utf-8\"><title>%s</title></head>\n"
            "<body>\n<h1>%s</h1>\n<p>%s</p>\n</body></html>\n"
            % (lang, html.escape(title), html.escape(title), html.escape(text)))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "help")
    for book, lang, ti, xi in (("client_help_enu", "en", 2, 3), ("client_help_chs", "zh", 4, 5)):
        folder = os.path.join(out, book)
        os.makedirs(folder, exist_ok=True)
        lines = []
        for entry in PAGES:
            key, name = entry[0], entry[1]
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(page(entry[ti], entry[xi], lang))
            lines.append("topic=%s\tkey %s\n" % (name, key))
        with open(os.path.join(out, book + ".txt"), "w", encoding="utf-8") as f:
            f.writelines(lines)


if __name__ == "__main__":
    main()
