// Every message built by the codec parses back to the same content, in every CWMP version.
#include <functional>
#include <vector>

#include "codec_test_util.h"

using namespace soapcodec_test;

namespace {

struct RoundTrip {
    const char *message;
    std::function<std::string(int version)> build;
    std::function<void(const std::string &text, int version)> check;
};

void PrintTo(const RoundTrip &c, std::ostream *os) { *os << c.message; }

cwmp_text t(const char *s) { return cwmp_text_of(s); }

std::vector<RoundTrip> cases() {
    std::vector<RoundTrip> v;

    v.push_back({"Inform",
                 [](int version) {
                     Owned<inform_struct, inform_struct_free> s(inform_struct_new(2, 3));
                     s->DeviceId = {t("Acme Networks"), t("00AABB"), t("IGD-9"), t("SN\xC3\xA9" "123")};
                     s->Event[0] = {t("1 BOOT"), t("")};
                     s->Event[1] = {t("M Download"), t("12 device 00AABB-SN1 Download")};
                     s->MaxEnvelopes = 1;
                     s->CurrentTime = t("2024-05-01T10:00:00+02:00");
                     s->RetryCount = 3;
                     s->ParameterList[0] = {t("InternetGatewayDevice.DeviceInfo.SoftwareVersion"), CWMP_TYPE_STRING,
                                            t("V1.2 build 7"), 0};
                     s->ParameterList[1] = {t("InternetGatewayDevice.ManagementServer.PeriodicInformInterval"),
                                            CWMP_TYPE_UNSIGNED_INT, {}, 4294967295LL};
                     s->ParameterList[2] = {t("InternetGatewayDevice.ManagementServer.PeriodicInformEnable"),
                                            CWMP_TYPE_BOOLEAN, {}, 1};
                     return envelope("Inform", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<inform_struct, inform_struct_free> s(inform_struct_new(0, 0));
                     ASSERT_TRUE(parses("Inform", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->DeviceId.Manufacturer), "Acme Networks");
                     EXPECT_EQ(str(s->DeviceId.OUI), "00AABB");
                     EXPECT_EQ(str(s->DeviceId.ProductClass), "IGD-9");
                     EXPECT_EQ(str(s->DeviceId.SerialNumber), "SN\xC3\xA9" "123");
                     ASSERT_EQ(s->EventCount, 2u);
                     EXPECT_EQ(str(s->Event[0].EventCode), "1 BOOT");
                     EXPECT_EQ(str(s->Event[0].CommandKey), "");
                     EXPECT_EQ(str(s->Event[1].EventCode), "M Download");
                     EXPECT_EQ(str(s->Event[1].CommandKey), "12 device 00AABB-SN1 Download");
                     EXPECT_EQ(s->MaxEnvelopes, 1u);
                     EXPECT_EQ(str(s->CurrentTime), "2024-05-01T10:00:00+02:00");
                     EXPECT_EQ(s->RetryCount, 3u);
                     ASSERT_EQ(s->ParameterListCount, 3u);
                     EXPECT_EQ(str(s->ParameterList[0].Name), "InternetGatewayDevice.DeviceInfo.SoftwareVersion");
                     EXPECT_EQ(s->ParameterList[0].Type, CWMP_TYPE_STRING);
                     EXPECT_EQ(str(s->ParameterList[0].Value), "V1.2 build 7");
                     EXPECT_EQ(s->ParameterList[1].Type, CWMP_TYPE_UNSIGNED_INT);
                     EXPECT_EQ(s->ParameterList[1].IntValue, 4294967295LL);
                     EXPECT_EQ(s->ParameterList[2].Type, CWMP_TYPE_BOOLEAN);
                     EXPECT_EQ(s->ParameterList[2].IntValue, 1);
                 }});

    v.push_back({"InformResponse",
                 [](int version) {
                     Owned<inform_response_struct, inform_response_struct_free> s(inform_response_struct_new(1));
                     return envelope("InformResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<inform_response_struct, inform_response_struct_free> s(inform_response_struct_new(0));
                     ASSERT_TRUE(parses("InformResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(s->MaxEnvelopes, 1u);
                 }});

    v.push_back({"GetRPCMethods", [](int version) { return envelope("GetRPCMethods", nullptr, version); },
                 [](const std::string &text, int version) {
                     Owned<get_rpc_methods_struct, get_rpc_methods_struct_free> s(get_rpc_methods_struct_new());
                     ASSERT_TRUE(parses("GetRPCMethods", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                 }});

    v.push_back({"GetRPCMethodsResponse",
                 [](int version) {
                     const cwmp_text methods[] = {t("GetRPCMethods"), t("Inform"), t("TransferComplete"),
                                                  t("AutonomousTransferComplete"), t("RequestDownload"), t("Kicked")};
                     Owned<get_rpc_methods_response_struct, get_rpc_methods_response_struct_free> s(
                         get_rpc_methods_response_struct_new(methods, 6));
                     return envelope("GetRPCMethodsResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<get_rpc_methods_response_struct, get_rpc_methods_response_struct_free> s(
                         get_rpc_methods_response_struct_new(nullptr, 0));
                     ASSERT_TRUE(parses("GetRPCMethodsResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     ASSERT_EQ(s->MethodListCount, 6u);
                     EXPECT_EQ(str(s->MethodList[0]), "GetRPCMethods");
                     EXPECT_EQ(str(s->MethodList[5]), "Kicked");
                 }});

    v.push_back({"TransferComplete",
                 [](int version) {
                     Owned<transfer_complete_struct, transfer_complete_struct_free> s(transfer_complete_struct_new());
                     s->CommandKey = t("12 device 00AABB-SN1 Download");
                     s->FaultStruct = {9010, t("Download failure")};
                     s->StartTime = t("2024-05-01T10:00:00Z");
                     return envelope("TransferComplete", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<transfer_complete_struct, transfer_complete_struct_free> s(transfer_complete_struct_new());
                     ASSERT_TRUE(parses("TransferComplete", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->CommandKey), "12 device 00AABB-SN1 Download");
                     EXPECT_EQ(s->FaultStruct.FaultCode, 9010);
                     EXPECT_EQ(str(s->FaultStruct.FaultString), "Download failure");
                     EXPECT_EQ(str(s->StartTime), "2024-05-01T10:00:00Z");
                     EXPECT_EQ(str(s->CompleteTime), "0001-01-01T00:00:00Z");  // the unknown time
                 }});

    v.push_back({"TransferCompleteResponse",
                 [](int version) { return envelope("TransferCompleteResponse", nullptr, version); },
                 [](const std::string &text, int version) {
                     Owned<transfer_complete_response_struct, transfer_complete_response_struct_free> s(
                         transfer_complete_response_struct_new());
                     ASSERT_TRUE(parses("TransferCompleteResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                 }});

    v.push_back({"AutonomousTransferComplete",
                 [](int version) {
                     Owned<autonomous_transfer_complete_struct, autonomous_transfer_complete_struct_free> s(
                         autonomous_transfer_complete_struct_new());
                     s->AnnounceURL = t("http://192.0.2.9/announce");
                     s->TransferURL = t("http://192.0.2.9/images/fw-7.bin");
                     s->IsDownload = 1;
                     s->FileType = t("1 Firmware Upgrade Image");
                     s->FileSize = 4096;
                     s->TargetFileName = t("fw-7.bin");
                     s->FaultStruct = {9018, t("File corrupted")};
                     s->CompleteTime = t("2024-05-01T10:05:00Z");
                     return envelope("AutonomousTransferComplete", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<autonomous_transfer_complete_struct, autonomous_transfer_complete_struct_free> s(
                         autonomous_transfer_complete_struct_new());
                     ASSERT_TRUE(parses("AutonomousTransferComplete", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->AnnounceURL), "http://192.0.2.9/announce");
                     EXPECT_EQ(str(s->TransferURL), "http://192.0.2.9/images/fw-7.bin");
                     EXPECT_EQ(s->IsDownload, 1);
                     EXPECT_EQ(str(s->FileType), "1 Firmware Upgrade Image");
                     EXPECT_EQ(s->FileSize, 4096u);
                     EXPECT_EQ(str(s->TargetFileName), "fw-7.bin");
                     EXPECT_EQ(s->FaultStruct.FaultCode, 9018);
                     EXPECT_EQ(str(s->FaultStruct.FaultString), "File corrupted");
                     EXPECT_EQ(str(s->StartTime), "0001-01-01T00:00:00Z");
                     EXPECT_EQ(str(s->CompleteTime), "2024-05-01T10:05:00Z");
                 }});

    v.push_back({"AutonomousTransferCompleteResponse",
                 [](int version) { return envelope("AutonomousTransferCompleteResponse", nullptr, version); },
                 [](const std::string &text, int version) {
                     Owned<autonomous_transfer_complete_response_struct,
                           autonomous_transfer_complete_response_struct_free>
                         s(autonomous_transfer_complete_response_struct_new());
                     ASSERT_TRUE(parses("AutonomousTransferCompleteResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                 }});

    v.push_back({"RequestDownload",
                 [](int version) {
                     Owned<request_download_struct, request_download_struct_free> s(
                         request_download_struct_new("1 Firmware Upgrade Image", 2));
                     s->FileTypeArg[0] = {t("Version"), t("7.1")};
                     s->FileTypeArg[1] = {t("Channel"), t("")};
                     return envelope("RequestDownload", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<request_download_struct, request_download_struct_free> s(
                         request_download_struct_new(nullptr, 0));
                     ASSERT_TRUE(parses("RequestDownload", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->FileType), "1 Firmware Upgrade Image");
                     ASSERT_EQ(s->FileTypeArgCount, 2u);
                     EXPECT_EQ(str(s->FileTypeArg[0].Name), "Version");
                     EXPECT_EQ(str(s->FileTypeArg[0].Value), "7.1");
                     EXPECT_EQ(str(s->FileTypeArg[1].Name), "Channel");
                     EXPECT_EQ(str(s->FileTypeArg[1].Value), "");
                 }});

    v.push_back({"RequestDownloadResponse",
                 [](int version) { return envelope("RequestDownloadResponse", nullptr, version); },
                 [](const std::string &text, int version) {
                     Owned<request_download_response_struct, request_download_response_struct_free> s(
                         request_download_response_struct_new());
                     ASSERT_TRUE(parses("RequestDownloadResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                 }});

    v.push_back({"Kicked",
                 [](int version) {
                     Owned<kicked_struct, kicked_struct_free> s(kicked_struct_new());
                     s->Command = t("provision");
                     s->Referer = t("http://192.0.2.7/portal");
                     s->Arg = t("plan=a&b");
                     s->Next = t("http://192.0.2.7/done");
                     return envelope("Kicked", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<kicked_struct, kicked_struct_free> s(kicked_struct_new());
                     ASSERT_TRUE(parses("Kicked", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->Command), "provision");
                     EXPECT_EQ(str(s->Referer), "http://192.0.2.7/portal");
                     EXPECT_EQ(str(s->Arg), "plan=a&b");
                     EXPECT_EQ(str(s->Next), "http://192.0.2.7/done");
                 }});

    v.push_back({"KickedResponse",
                 [](int version) {
                     Owned<kicked_response_struct, kicked_response_struct_free> s(kicked_response_struct_new());
                     s->NextURL = t("http://192.0.2.7/next");
                     return envelope("KickedResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<kicked_response_struct, kicked_response_struct_free> s(kicked_response_struct_new());
                     ASSERT_TRUE(parses("KickedResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->NextURL), "http://192.0.2.7/next");
                 }});

    v.push_back({"GetParameterValues",
                 [](int version) {
                     Owned<get_parameter_values_struct, get_parameter_values_struct_free> s(
                         get_parameter_values_struct_new(2));
                     s->ParameterNames[0] = t("InternetGatewayDevice.ManagementServer.Username");
                     s->ParameterNames[1] = t("InternetGatewayDevice.LANDevice.");
                     return envelope("GetParameterValues", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<get_parameter_values_struct, get_parameter_values_struct_free> s(
                         get_parameter_values_struct_new(0));
                     ASSERT_TRUE(parses("GetParameterValues", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     ASSERT_EQ(s->ParameterNamesCount, 2u);
                     EXPECT_EQ(str(s->ParameterNames[0]), "InternetGatewayDevice.ManagementServer.Username");
                     EXPECT_EQ(str(s->ParameterNames[1]), "InternetGatewayDevice.LANDevice.");
                 }});

    v.push_back({"GetParameterValuesResponse",
                 [](int version) {
                     Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> s(
                         get_parameter_values_response_struct_new(6));
                     s->ParameterList[0] = {t("A.Str"), CWMP_TYPE_STRING, t("text value"), 0};
                     s->ParameterList[1] = {t("A.Int"), CWMP_TYPE_INT, {}, -5};
                     s->ParameterList[2] = {t("A.UInt"), CWMP_TYPE_UNSIGNED_INT, {}, 1234};
                     s->ParameterList[3] = {t("A.Bool"), CWMP_TYPE_BOOLEAN, {}, 0};
                     s->ParameterList[4] = {t("A.Time"), CWMP_TYPE_DATETIME, t("2024-01-02T03:04:05Z"), 0};
                     s->ParameterList[5] = {t("A.Blob"), CWMP_TYPE_BASE64, t("aGVsbG8="), 0};
                     return envelope("GetParameterValuesResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> s(
                         get_parameter_values_response_struct_new(5));
                     ASSERT_TRUE(parses("GetParameterValuesResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     ASSERT_EQ(s->ParameterListCount, 6u);
                     const parameter_value_struct *p = s->ParameterList;
                     EXPECT_EQ(str(p[0].Value), "text value");
                     EXPECT_EQ(p[1].Type, CWMP_TYPE_INT);
                     EXPECT_EQ(p[1].IntValue, -5);
                     EXPECT_EQ(str(p[1].Value), "-5");
                     EXPECT_EQ(p[2].Type, CWMP_TYPE_UNSIGNED_INT);
                     EXPECT_EQ(p[2].IntValue, 1234);
                     EXPECT_EQ(p[3].Type, CWMP_TYPE_BOOLEAN);
                     EXPECT_EQ(p[3].IntValue, 0);
                     EXPECT_EQ(p[4].Type, CWMP_TYPE_DATETIME);
                     EXPECT_EQ(str(p[4].Value), "2024-01-02T03:04:05Z");
                     EXPECT_EQ(p[5].Type, CWMP_TYPE_BASE64);
                     EXPECT_EQ(str(p[5].Value), "aGVsbG8=");
                 }});

    v.push_back({"SetParameterValues",
                 [](int version) {
                     Owned<set_parameter_values_struct, set_parameter_values_struct_free> s(
                         set_parameter_values_struct_new("Set PeriodicInformInterval", 2));
                     s->ParameterList[0] = {t("InternetGatewayDevice.ManagementServer.PeriodicInformInterval"),
                                            CWMP_TYPE_UNSIGNED_INT, {}, 300};
                     s->ParameterList[1] = {t("InternetGatewayDevice.Time.NTPServer1"), CWMP_TYPE_STRING,
                                            t("10.0.0.1"), 0};
                     return envelope("SetParameterValues", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<set_parameter_values_struct, set_parameter_values_struct_free> s(
                         set_parameter_values_struct_new(nullptr, 0));
                     ASSERT_TRUE(parses("SetParameterValues", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->ParameterKey), "Set PeriodicInformInterval");
                     ASSERT_EQ(s->ParameterListCount, 2u);
                     EXPECT_EQ(s->ParameterList[0].IntValue, 300);
                     EXPECT_EQ(str(s->ParameterList[1].Value), "10.0.0.1");
                 }});

    v.push_back({"SetParameterValuesResponse",
                 [](int version) {
                     Owned<set_parameter_values_response_struct, set_parameter_values_response_struct_free> s(
                         set_parameter_values_response_struct_new());
                     s->Status = 1;
                     return envelope("SetParameterValuesResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<set_parameter_values_response_struct, set_parameter_values_response_struct_free> s(
                         set_parameter_values_response_struct_new());
                     s->Status = -1;
                     ASSERT_TRUE(parses("SetParameterValuesResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(s->Status, 1);
                 }});

    v.push_back({"GetParameterNames",
                 [](int version) {
                     Owned<get_parameter_names_struct, get_parameter_names_struct_free> s(
                         get_parameter_names_struct_new("InternetGatewayDevice.", 1));
                     return envelope("GetParameterNames", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<get_parameter_names_struct, get_parameter_names_struct_free> s(
                         get_parameter_names_struct_new(nullptr, 0));
                     ASSERT_TRUE(parses("GetParameterNames", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->ParameterPath), "InternetGatewayDevice.");
                     EXPECT_EQ(s->NextLevel, 1);
                 }});

    v.push_back({"GetParameterNamesResponse",
                 [](int version) {
                     Owned<get_parameter_names_response_struct, get_parameter_names_response_struct_free> s(
                         get_parameter_names_response_struct_new(2));
                     s->ParameterList[0] = {t("InternetGatewayDevice.DeviceInfo."), 0};
                     s->ParameterList[1] = {t("InternetGatewayDevice.ManagementServer.URL"), 1};
                     return envelope("GetParameterNamesResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<get_parameter_names_response_struct, get_parameter_names_response_struct_free> s(
                         get_parameter_names_response_struct_new(0));
                     ASSERT_TRUE(parses("GetParameterNamesResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     ASSERT_EQ(s->ParameterListCount, 2u);
                     EXPECT_EQ(str(s->ParameterList[0].Name), "InternetGatewayDevice.DeviceInfo.");
                     EXPECT_EQ(s->ParameterList[0].Writable, 0);
                     EXPECT_EQ(s->ParameterList[1].Writable, 1);
                 }});

    v.push_back({"GetParameterAttributes",
                 [](int version) {
                     Owned<get_parameter_attributes_struct, get_parameter_attributes_struct_free> s(
                         get_parameter_attributes_struct_new(1));
                     s->ParameterNames[0] = t("InternetGatewayDevice.DeviceInfo.SoftwareVersion");
                     return envelope("GetParameterAttributes", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<get_parameter_attributes_struct, get_parameter_attributes_struct_free> s(
                         get_parameter_attributes_struct_new(0));
                     ASSERT_TRUE(parses("GetParameterAttributes", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     ASSERT_EQ(s->ParameterNamesCount, 1u);
                     EXPECT_EQ(str(s->ParameterNames[0]), "InternetGatewayDevice.DeviceInfo.SoftwareVersion");
                 }});

    v.push_back({"GetParameterAttributesResponse",
                 [](int version) {
                     Owned<get_parameter_attributes_response_struct, get_parameter_attributes_response_struct_free> s(
                         get_parameter_attributes_response_struct_new(1));
                     auto *access = static_cast<cwmp_text *>(cwmp_struct_alloc(&s->head, 1, sizeof(cwmp_text)));
                     access[0] = t("Subscriber");
                     s->ParameterList[0] = {t("InternetGatewayDevice.DeviceInfo.SoftwareVersion"), 2, access, 1};
                     return envelope("GetParameterAttributesResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<get_parameter_attributes_response_struct, get_parameter_attributes_response_struct_free> s(
                         get_parameter_attributes_response_struct_new(0));
                     ASSERT_TRUE(parses("GetParameterAttributesResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     ASSERT_EQ(s->ParameterListCount, 1u);
                     EXPECT_EQ(s->ParameterList[0].Notification, 2);
                     ASSERT_EQ(s->ParameterList[0].AccessListCount, 1u);
                     EXPECT_EQ(str(s->ParameterList[0].AccessList[0]), "Subscriber");
                 }});

    v.push_back({"SetParameterAttributes",
                 [](int version) {
                     Owned<set_parameter_attributes_struct, set_parameter_attributes_struct_free> s(
                         set_parameter_attributes_struct_new(2));
                     s->ParameterList[0] = {t("InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1."
                                              "WANIPConnection.1.ExternalIPAddress"),
                                            1, 2, 0, nullptr, 0};
                     s->ParameterList[1] = {t("InternetGatewayDevice.DeviceInfo.SoftwareVersion"), 0, 0, 1, nullptr, 0};
                     return envelope("SetParameterAttributes", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<set_parameter_attributes_struct, set_parameter_attributes_struct_free> s(
                         set_parameter_attributes_struct_new(0));
                     ASSERT_TRUE(parses("SetParameterAttributes", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     ASSERT_EQ(s->ParameterListCount, 2u);
                     EXPECT_EQ(s->ParameterList[0].NotificationChange, 1);
                     EXPECT_EQ(s->ParameterList[0].Notification, 2);
                     EXPECT_EQ(s->ParameterList[1].AccessListChange, 1);
                     EXPECT_EQ(s->ParameterList[1].AccessListCount, 0u);
                 }});

    v.push_back({"SetParameterAttributesResponse",
                 [](int version) { return envelope("SetParameterAttributesResponse", nullptr, version); },
                 [](const std::string &text, int version) {
                     Owned<set_parameter_attributes_response_struct, set_parameter_attributes_response_struct_free> s(
                         set_parameter_attributes_response_struct_new());
                     ASSERT_TRUE(parses("SetParameterAttributesResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                 }});

    v.push_back({"AddObject",
                 [](int version) {
                     Owned<add_object_struct, add_object_struct_free> s(add_object_struct_new(
                         "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.", ""));
                     return envelope("AddObject", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<add_object_struct, add_object_struct_free> s(add_object_struct_new(nullptr, nullptr));
                     ASSERT_TRUE(parses("AddObject", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->ObjectName),
                               "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.");
                     EXPECT_EQ(str(s->ParameterKey), "");
                 }});

    v.push_back({"AddObjectResponse",
                 [](int version) {
                     Owned<add_object_response_struct, add_object_response_struct_free> s(
                         add_object_response_struct_new());
                     s->InstanceNumber = 3;
                     s->Status = 0;
                     return envelope("AddObjectResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<add_object_response_struct, add_object_response_struct_free> s(
                         add_object_response_struct_new());
                     ASSERT_TRUE(parses("AddObjectResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(s->InstanceNumber, 3u);
                     EXPECT_EQ(s->Status, 0);
                 }});

    v.push_back({"DeleteObject",
                 [](int version) {
                     Owned<delete_object_struct, delete_object_struct_free> s(
                         delete_object_struct_new("InternetGatewayDevice.LANDevice.1.WLANConfiguration.4.", "key 7"));
                     return envelope("DeleteObject", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<delete_object_struct, delete_object_struct_free> s(delete_object_struct_new(nullptr, nullptr));
                     ASSERT_TRUE(parses("DeleteObject", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->ObjectName), "InternetGatewayDevice.LANDevice.1.WLANConfiguration.4.");
                     EXPECT_EQ(str(s->ParameterKey), "key 7");
                 }});

    v.push_back({"DeleteObjectResponse",
                 [](int version) {
                     Owned<delete_object_response_struct, delete_object_response_struct_free> s(
                         delete_object_response_struct_new());
                     s->Status = 1;
                     return envelope("DeleteObjectResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<delete_object_response_struct, delete_object_response_struct_free> s(
                         delete_object_response_struct_new());
                     ASSERT_TRUE(parses("DeleteObjectResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(s->Status, 1);
                 }});

    v.push_back({"Reboot",
                 [](int version) {
                     Owned<reboot_struct, reboot_struct_free> s(reboot_struct_new("device 00AABB-SN1 Reboot"));
                     return envelope("Reboot", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<reboot_struct, reboot_struct_free> s(reboot_struct_new(nullptr));
                     ASSERT_TRUE(parses("Reboot", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->CommandKey), "device 00AABB-SN1 Reboot");
                 }});

    v.push_back({"RebootResponse", [](int version) { return envelope("RebootResponse", nullptr, version); },
                 [](const std::string &text, int version) {
                     Owned<reboot_response_struct, reboot_response_struct_free> s(reboot_response_struct_new());
                     ASSERT_TRUE(parses("RebootResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                 }});

    v.push_back({"FactoryReset",
                 [](int version) {
                     Owned<factory_reset_struct, factory_reset_struct_free> s(factory_reset_struct_new());
                     s->CommandKey = t("device 00AABB-SN1 FactoryReset");
                     std::string text = envelope("FactoryReset", s.get(), version);
                     EXPECT_EQ(text.find("CommandKey"), std::string::npos) << "FactoryReset takes no arguments";
                     return text;
                 },
                 [](const std::string &text, int version) {
                     Owned<factory_reset_struct, factory_reset_struct_free> s(factory_reset_struct_new());
                     ASSERT_TRUE(parses("FactoryReset", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                 }});

    v.push_back({"FactoryResetResponse",
                 [](int version) { return envelope("FactoryResetResponse", nullptr, version); },
                 [](const std::string &text, int version) {
                     Owned<factory_reset_response_struct, factory_reset_response_struct_free> s(
                         factory_reset_response_struct_new());
                     ASSERT_TRUE(parses("FactoryResetResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                 }});

    v.push_back({"Download",
                 [](int version) {
                     Owned<download_struct, download_struct_free> s(download_struct_new());
                     s->CommandKey = t("12 device 00AABB-SN1 Download");
                     s->FileType = t("3 Vendor Configuration File");
                     s->URL = t("http://10.0.0.5:9090/download/ROUTERA.cfg");
                     s->Username = t("depot");
                     s->Password = t("p@ss word");
                     s->FileSize = 2048;
                     s->TargetFileName = t("ROUTERA.cfg");
                     s->DelaySeconds = 10;
                     s->SuccessURL = t("http://acs.example/ok");
                     s->FailureURL = t("http://acs.example/fail");
                     return envelope("Download", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<download_struct, download_struct_free> s(download_struct_new());
                     ASSERT_TRUE(parses("Download", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->CommandKey), "12 device 00AABB-SN1 Download");
                     EXPECT_EQ(str(s->FileType), "3 Vendor Configuration File");
                     EXPECT_EQ(str(s->URL), "http://10.0.0.5:9090/download/ROUTERA.cfg");
                     EXPECT_EQ(str(s->Username), "depot");
                     EXPECT_EQ(str(s->Password), "p@ss word");
                     EXPECT_EQ(s->FileSize, 2048u);
                     EXPECT_EQ(str(s->TargetFileName), "ROUTERA.cfg");
                     EXPECT_EQ(s->DelaySeconds, 10u);
                     EXPECT_EQ(str(s->SuccessURL), "http://acs.example/ok");
                     EXPECT_EQ(str(s->FailureURL), "http://acs.example/fail");
                 }});

    v.push_back({"DownloadResponse",
                 [](int version) {
                     Owned<download_response_struct, download_response_struct_free> s(download_response_struct_new());
                     s->Status = 1;
                     return envelope("DownloadResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<download_response_struct, download_response_struct_free> s(download_response_struct_new());
                     ASSERT_TRUE(parses("DownloadResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(s->Status, 1);
                     EXPECT_EQ(str(s->StartTime), "0001-01-01T00:00:00Z");
                 }});

    v.push_back({"Upload",
                 [](int version) {
                     Owned<upload_struct, upload_struct_free> s(upload_struct_new());
                     s->CommandKey = t("device 00AABB-SN1 Upload");
                     s->FileType = t("2 Vendor Log File");
                     s->URL = t("http://10.0.0.5:9090/upload/00AABB-SN1.log");
                     s->Username = t("depot");
                     s->Password = t("");
                     s->DelaySeconds = 10;
                     return envelope("Upload", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<upload_struct, upload_struct_free> s(upload_struct_new());
                     ASSERT_TRUE(parses("Upload", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(str(s->FileType), "2 Vendor Log File");
                     EXPECT_EQ(str(s->URL), "http://10.0.0.5:9090/upload/00AABB-SN1.log");
                     EXPECT_EQ(str(s->Password), "");
                     EXPECT_EQ(s->DelaySeconds, 10u);
                 }});

    v.push_back({"UploadResponse",
                 [](int version) {
                     Owned<upload_response_struct, upload_response_struct_free> s(upload_response_struct_new());
                     s->Status = 0;
                     s->StartTime = t("2024-05-01T10:00:00Z");
                     s->CompleteTime = t("2024-05-01T10:00:05Z");
                     return envelope("UploadResponse", s.get(), version);
                 },
                 [](const std::string &text, int version) {
                     Owned<upload_response_struct, upload_response_struct_free> s(upload_response_struct_new());
                     s->Status = -1;
                     ASSERT_TRUE(parses("UploadResponse", text, s.get()));
                     EXPECT_EQ(s->head.cwmp_version, version);
                     EXPECT_EQ(s->Status, 0);
                     EXPECT_EQ(str(s->CompleteTime), "2024-05-01T10:00:05Z");
                 }});
    return v;
}

class RoundTripTest : public ::testing::TestWithParam<std::tuple<RoundTrip, int>> {};

TEST_P(RoundTripTest, BuiltMessageParsesBackWithTheSameContent) {
    const auto &[c, version] = GetParam();
    std::string text = c.build(version);
    ASSERT_FALSE(text.empty()) << cwmp_get_last_error();
    size_t remaining = text.size();
    const char *name = cwmp_get_rpc_method_name(text.c_str(), &remaining);
    ASSERT_NE(name, nullptr) << cwmp_get_last_error();
    EXPECT_STREQ(name, c.message);
    EXPECT_EQ(remaining, text.size()) << "reading the name moves nothing";
    c.check(text, version);
}

INSTANTIATE_TEST_SUITE_P(EveryMessage, RoundTripTest,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Values(CWMP_VERSION_1_0, CWMP_VERSION_1_1, CWMP_VERSION_1_2,
                                                              CWMP_VERSION_1_3, CWMP_VERSION_1_4)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).message) + "_v1_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(RoundTrip, ParseReplacesEarlierContentAndKeepsTheStructureUsable) {
    Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> first(
        get_parameter_values_response_struct_new(2));
    first->ParameterList[0] = {cwmp_text_of("A.B"), CWMP_TYPE_STRING, cwmp_text_of("one"), 0};
    first->ParameterList[1] = {cwmp_text_of("A.C"), CWMP_TYPE_STRING, cwmp_text_of("two"), 0};
    std::string text1 = envelope("GetParameterValuesResponse", first.get());
    first->ParameterListCount = 1;
    first->ParameterList[0].Value = cwmp_text_of("three");
    std::string text2 = envelope("GetParameterValuesResponse", first.get());

    Owned<get_parameter_values_response_struct, get_parameter_values_response_struct_free> s(
        get_parameter_values_response_struct_new(5));
    ASSERT_TRUE(parses("GetParameterValuesResponse", text1, s.get()));
    ASSERT_TRUE(parses("GetParameterValuesResponse", text2, s.get()));
    ASSERT_EQ(s->ParameterListCount, 1u);
    EXPECT_EQ(str(s->ParameterList[0].Value), "three");
}

TEST(RoundTrip, FailedParseLeavesTheStructureAsItWas) {
    Owned<add_object_response_struct, add_object_response_struct_free> s(add_object_response_struct_new());
    s->InstanceNumber = 7;
    s->Status = 1;
    std::string text = envelope("AddObjectResponse", s.get());
    std::string broken = text;
    broken.replace(broken.find("<Status>1</Status>"), 18, "<Status>x</Status>");
    EXPECT_FALSE(parses("AddObjectResponse", broken, s.get()));
    EXPECT_EQ(s->InstanceNumber, 7u);
    EXPECT_EQ(s->Status, 1);
    EXPECT_TRUE(parses("AddObjectResponse", text, s.get()));
}

}  // namespace
