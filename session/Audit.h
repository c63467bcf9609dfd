#pragma once
// What the windows write to the audit log. They write it through the session
// (DeskSession::audit): stamped with the platform's clock and the guard on duty, never stopping
// the operation that is audited. A write that fails is told once (FailureLatch), and the next
// event tries again.
//
// Details hold no personal data of a visitor beyond serial numbers: kinds, periods, counts, the
// names of users of the desk.
#include <QString>

namespace audit {

inline const QString kSignInAccepted = QStringLiteral("登录");
inline const QString kSignInRefused = QStringLiteral("登录被拒绝");
inline const QString kSignInLocked = QStringLiteral("登录锁定");
inline const QString kShiftChange = QStringLiteral("换班");
inline const QString kClosing = QStringLiteral("关闭系统");
inline const QString kQuery = QStringLiteral("查询");
inline const QString kSingleDeletion = QStringLiteral("单条删除");
inline const QString kCompleteDeletion = QStringLiteral("完全删除");
inline const QString kTableCleared = QStringLiteral("清除数据表");
inline const QString kUserAdded = QStringLiteral("新增用户");
inline const QString kUserRemoved = QStringLiteral("删除用户");
inline const QString kPasswordChanged = QStringLiteral("修改密码");
inline const QString kNetworkSaved = QStringLiteral("保存网络设置");
inline const QString kReportPreviewed = QStringLiteral("报表预览");
inline const QString kReportPrinted = QStringLiteral("报表打印");
inline const QString kReportSaved = QStringLiteral("报表存为PDF");
inline const QString kOnSiteListShown = QStringLiteral("在场人员名单预览");
inline const QString kOnSiteListPrinted = QStringLiteral("在场人员名单打印");
inline const QString kOnSiteListSaved = QStringLiteral("在场人员名单存为PDF");
inline const QString kPassReprinted = QStringLiteral("重新打印访客单");
inline const QString kRetentionPurge = QStringLiteral("过期数据清理");
inline const QString kExported = QStringLiteral("导出查询结果");
inline const QString kAuditViewed = QStringLiteral("查看审计日志");
// The settings dialog changed [SYNC]; the detail names what changed, never the token's text.
inline const QString kSyncSaved = QStringLiteral("保存同步设置");
// The visit server refused the desk's link: its token, or its certificate. Once each time it begins.
inline const QString kSyncTokenRefused = QStringLiteral("同步令牌被拒绝");
inline const QString kSyncCertificateRefused = QStringLiteral("同步服务器证书被拒绝");
// A pass scanned at this desk, and what came of it; the detail names its serial and gate numbers.
inline const QString kPassScannedGone = QStringLiteral("扫描访客单登记离开");
inline const QString kPassScannedAlreadyGone = QStringLiteral("扫描访客单(已离开)");
inline const QString kPassScannedNotListed = QStringLiteral("扫描访客单(不在访问列表)");
inline const QString kPassScanRefused = QStringLiteral("扫描访客单校验失败");
inline const QString kPassHandedOn = QStringLiteral("扫描访客单转交门岗");
// A pass of this desk scanned at another gate, as the visit server reported it.
inline const QString kPassReportedGone = QStringLiteral("他处扫描访客单登记离开");
inline const QString kPassReportDropped = QStringLiteral("他处扫描访客单未处理");

// An ID card read from its picture at this desk, and its fields put into the form; the detail names
// the form's serial number and which fields were filled, never what they say.
inline const QString kCardRead = QStringLiteral("识别证件");
inline const QString kCardFilled = QStringLiteral("识别证件填入");

inline const QString kWriteFailed = QStringLiteral("审计日志写入失败：");

} // namespace audit
