#include "plugins/host/rights_catalogue.h"

#include <QRegularExpression>
#include <QString>

#include "plugins/host/langtext.h"

const RightCatalogueEntry kRightsCatalogue[] = {
    {"SYS", 30019},
    {"SYS_OM", 30020},
    {"SYS_OM_OPER", 30021},
    {"SYS_OM_OPER_VIEW", 36016},
    {"SYS_OM_OPER_ADD", 36004},
    {"SYS_OM_OPER_MOD", 36005},
    {"SYS_OM_OPER_DEL", 36006},
    {"SYS_OM_OPER_FRESH", 36007},
    {"SYS_OM_GRP", 30022},
    {"SYS_OM_GRP_VIEW", 36414},
    {"SYS_OM_GRP_ADD", 36405},
    {"SYS_OM_GRP_MOD", 36406},
    {"SYS_OM_GRP_DEL", 36407},
    {"SYS_OM_GRP_FRESH", 36408},
    {"SYS_OM_OL", 30024},
    {"SYS_OM_OL_VIEW", 36610},
    {"SYS_OM_OL_KICK", 36602},
    {"SYS_OM_OL_FRESH", 36603},
    {"SYS_OM_MPW", 30025},
    {"SYS_SM", 30026},
    {"SYS_SM_OLOG", 30027},
    {"SYS_SM_PARA", 30028},
    {"SYS_SM_PARA_VIEW", 38034},
    {"SYS_SM_PARA_OK", 38029},
    {"SYS_SM_CPE", 30029},
    {"SYS_SM_CPE_VIEW", 37024},
    {"SYS_SM_CPE_ADD", 37007},
    {"SYS_SM_CPE_MOD", 37008},
    {"SYS_SM_CPE_DEL", 37009},
    {"SYS_SM_CPE_FRESH", 37010},
    {"SYS_SM_LANG", 30032},
    {"SYS_LOCK", 30077},
    {"SYS_EXIT", 30035},
    {"DEV", 30036},
    {"DEV_ADD", 30037},
    {"DEV_TYPE", 30038},
    {"DEV_TYPE_VIEW", 42025},
    {"DEV_TYPE_ADD", 42018},
    {"DEV_TYPE_MOD", 42019},
    {"DEV_TYPE_DEL", 42020},
    {"DEV_TYPE_FRESH", 42021},
    {"DEV_INCORD", 30039},
    {"DEV_DETAIL", 30065},
    {"DEV_DETAIL_VIEW", 40138},
    {"DEV_DETAIL_MOD", 40125},
    {"DEV_DEL", 30067},
    {"DEV_IMPORT", 30068},
    {"DEV_EXPORT", 30069},
    {"DEV_ADOGRP", 30070},
    {"DEV_INFORM", 30071},
    {"DEV_POLL", 30072},
    {"DEV_DATAM", 30040},
    {"DEV_DIAG", 30041},
    {"DEV_REBOOT", 30074},
    {"DEV_RESET", 30075},
    {"DEV_GRP", 30078},
    {"DEV_GRP_ADD", 30061},
    {"DEV_GRP_MOD", 30062},
    {"DEV_GRP_DEL", 30063},
    {"DEV_GRP_FRESH", 30064},
    {"CFG", 30042},
    {"CFG_TEMP", 30043},
    {"CFG_TEMP_VIEW", 45051},
    {"CFG_TEMP_ADD", 45031},
    {"CFG_TEMP_MOD", 45032},
    {"CFG_TEMP_DEL", 45033},
    {"CFG_TEMP_EX", 10},
    {"CFG_TEMP_DP", 45006},
    {"CFG_TEMP_FRESH", 45005},
    {"CFG_SOFT", 30044},
    {"CFG_SOFT_VIEW", 50020},
    {"CFG_SOFT_ADD", 50007},
    {"CFG_SOFT_MOD", 50008},
    {"CFG_SOFT_DEL", 50010},
    {"CFG_SOFT_EX", 50009},
    {"CFG_SOFT_DP", 50012},
    {"CFG_SOFT_FRESH", 50011},
    {"CFG_DEPLOY", 30045},
    {"CFG_DEPLOY_VIEW", 47052},
    {"CFG_DEPLOY_EXE", 47010},
    {"CFG_DEPLOY_HANG", 47011},
    {"CFG_DEPLOY_RESUME", 47012},
    {"CFG_DEPLOY_MOD", 47013},
    {"CFG_DEPLOY_DEL", 47014},
    {"CFG_DEPLOY_FRESH", 47015},
    {"CFG_DPSOFT", 30046},
    {"CFG_DPCFG", 30047},
    {"CFG_BACK", 30048},
    {"CFG_BACK_VIEW", 48036},
    {"CFG_BACK_ADD", 48008},
    {"CFG_BACK_MOD", 48028},
    {"CFG_BACK_DEL", 48009},
    {"CFG_BACK_FRESH", 48010},
    {"PERF", 30055},
    {"PERF_MONI", 30056},
    {"PERF_RPT", 30057},
    {"HELP", 30058},
    {"HELP_TEXT", 30059},
    {"HELP_ABOUT", 30060},
};
const int kRightsCatalogueCount = sizeof kRightsCatalogue / sizeof kRightsCatalogue[0];

std::string RightCatalogueParent(const std::string& id) {
  const auto cut = id.rfind('_');
  return cut == std::string::npos ? std::string() : id.substr(0, cut);
}

std::string RightCaption(unsigned captionId) {
  QString text = QString::fromStdString(LoadLangString(captionId));
  static const QRegularExpression mark(QStringLiteral("\\(&[^)]\\)"));
  text.remove(mark);
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
  return text.trimmed().toStdString();
}

std::string RightCaptionPath(const std::string& id) {
  auto captionOf = [](const std::string& right) -> const RightCatalogueEntry* {
    for (int i = 0; i < kRightsCatalogueCount; ++i)
      if (right == kRightsCatalogue[i].id) return &kRightsCatalogue[i];
    return nullptr;
  };
  if (!captionOf(id)) return id;
  std::string path;
  for (std::string right = id; !right.empty(); right = RightCatalogueParent(right))
    if (const RightCatalogueEntry* e = captionOf(right))
      path = RightCaption(e->captionId) + (path.empty() ? "" : " > " + path);
  return path;
}
