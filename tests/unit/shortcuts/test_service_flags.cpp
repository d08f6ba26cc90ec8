// Every open-platform shortcut record against its published table: command
// order, description, risk, the format flag, and each own flag's name, type,
// default, usage text, required mark and allowed values, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shortcuts/account/account.h"
#include "shortcuts/department/department.h"
#include "shortcuts/device/device.h"
#include "shortcuts/role/role.h"
#include "shortcuts/staff/staff.h"

namespace {

using shortcuts::common::Shortcut;

struct WantFlag {
  std::string name, type, def, desc;
  bool required;
  std::vector<std::string> values;
};

struct WantShortcut {
  std::string service, command, description, risk;
  bool hasFormat;
  std::vector<WantFlag> flags;
};

const std::vector<WantShortcut> kWant = {
  // staff
  {"staff", "list", "查询员工列表", "read", true,
   {
       {"name", "string", "", "按姓名搜索", false, {}},
       {"username", "string", "", "按账号搜索", false, {}},
       {"department-id", "string", "", "按部门 ID 筛选", false, {}},
       {"status", "string", "", "状态筛选", false, {"active", "disabled", "deleted"}},
       {"role", "string", "", "角色筛选", false, {"boss", "manager", "employee", "admin"}},
       {"exact", "bool", "", "精确匹配（默认模糊）", false, {}},
       {"page-size", "int", "20", "每页条数", false, {}},
       {"page-all", "bool", "", "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）", false, {}},
   }},
  {"staff", "create", "新增员工", "write", false,
   {
       {"username", "string", "", "登录账号", true, {}},
       {"name", "string", "", "姓名", true, {}},
       {"password", "string", "", "密码", true, {}},
       {"role-id", "string", "", "角色 ID", true, {}},
       {"department-id", "string", "", "部门 ID", true, {}},
       {"mobile", "string", "", "手机号", false, {}},
       {"allow-clients", "string", "all", "允许登录终端（逗号分隔: windows,mac,web,android,ios,linux,miniapp）", false, {}},
       {"device-auth", "string", "auto", "设备授权模式", false, {"auto", "first", "approve", "phone"}},
       {"login-start-date", "string", "", "可登录起始日期 yyyy-MM-dd，默认今天", false, {}},
       {"login-end-date", "string", "", "可登录结束日期 yyyy-MM-dd，默认 2099-12-31", false, {}},
   }},
  {"staff", "update", "修改员工信息", "write", false,
   {
       {"id", "string", "", "员工 ID", true, {}},
       {"name", "string", "", "姓名", false, {}},
       {"password", "string", "", "密码", false, {}},
       {"mobile", "string", "", "手机号", false, {}},
       {"role-id", "string", "", "角色 ID", false, {}},
       {"allow-clients", "string", "", "允许登录终端", false, {}},
       {"login-start-date", "string", "", "可登录起始日期 yyyy-MM-dd", false, {}},
       {"login-end-date", "string", "", "可登录结束日期 yyyy-MM-dd", false, {}},
   }},
  {"staff", "enable", "启用员工", "write", false,
   {
       {"id", "string", "", "员工 ID（逗号分隔可批量）", true, {}},
   }},
  {"staff", "disable", "禁用员工", "write", false,
   {
       {"id", "string", "", "员工 ID（逗号分隔可批量）", true, {}},
   }},
  {"staff", "remove", "删除员工", "high-risk-write", false,
   {
       {"id", "string", "", "员工 ID（逗号分隔可批量）", true, {}},
   }},
  {"staff", "transfer", "员工部门变更", "write", false,
   {
       {"staff-id", "string", "", "员工 ID（逗号分隔可批量）", true, {}},
       {"department-id", "string", "", "目标部门 ID（逗号分隔）", true, {}},
   }},
  // account
  {"account", "list", "查询账号列表", "read", true,
   {
       {"name", "string", "", "按名称搜索", false, {}},
       {"page-size", "int", "20", "每页条数", false, {}},
       {"page-all", "bool", "", "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）", false, {}},
   }},
  {"account", "create", "创建账号", "write", false,
   {
       {"name", "string", "", "账号名称", true, {}},
       {"site-id", "string", "", "平台 ID", false, {}},
       {"proxy-id", "string", "", "代理设备 ID", false, {}},
       {"group-id", "string", "", "分组 ID", false, {}},
       {"remark", "string", "", "备注", false, {}},
   }},
  {"account", "update", "修改账号信息", "write", false,
   {
       {"id", "string", "", "账号 ID", true, {}},
       {"name", "string", "", "账号名称", false, {}},
       {"site-id", "string", "", "平台 ID", false, {}},
       {"tag-ids", "string", "", "标签 ID 列表（逗号分隔，传空字符串则清空）", false, {}},
   }},
  {"account", "delete", "删除账号", "high-risk-write", false,
   {
       {"id", "string", "", "账号 ID（逗号分隔可批量）", true, {}},
   }},
  {"account", "auth-add", "授权员工访问店铺", "write", false,
   {
       {"store-id", "string", "", "店铺 ID（逗号分隔可批量）", true, {}},
       {"staff-id", "string", "", "员工 ID（逗号分隔可批量）", true, {}},
   }},
  {"account", "auth-remove", "撤销员工对店铺的访问权限", "write", false,
   {
       {"store-id", "string", "", "店铺 ID（逗号分隔可批量）", true, {}},
       {"staff-id", "string", "", "员工 ID（逗号分隔可批量）", true, {}},
   }},
  {"account", "auth-clean", "清空店铺所有员工授权", "high-risk-write", false,
   {
       {"store-id", "string", "", "店铺 ID", true, {}},
   }},
  {"account", "auth-list", "查询员工被授权的店铺列表", "read", true,
   {
       {"user-id", "string", "", "员工 ID（userId）", true, {}},
       {"page-size", "int", "20", "每页条数", false, {}},
       {"page-all", "bool", "", "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）", false, {}},
   }},
  {"account", "auth-users", "查询店铺已授权的员工列表", "read", true,
   {
       {"store-id", "string", "", "店铺 ID", true, {}},
   }},
  {"account", "tag-list", "查询企业下所有标签列表", "read", true,
   {
   }},
  {"account", "tag-create", "创建标签", "write", false,
   {
       {"name", "string", "", "标签名称", true, {}},
   }},
  {"account", "tag-rename", "重命名标签", "write", false,
   {
       {"id", "string", "", "标签 ID", true, {}},
       {"name", "string", "", "新标签名称", true, {}},
   }},
  {"account", "tag-delete", "删除标签", "high-risk-write", false,
   {
       {"id", "string", "", "标签 ID", true, {}},
   }},
  {"account", "tag-bind", "将标签绑定到店铺", "write", false,
   {
       {"tag-id", "string", "", "标签 ID", true, {}},
       {"store-id", "string", "", "店铺 ID（逗号分隔可批量）", true, {}},
   }},
  {"account", "tag-unbind", "解绑店铺的指定标签", "write", false,
   {
       {"tag-id", "string", "", "标签 ID", true, {}},
       {"store-id", "string", "", "店铺 ID（逗号分隔可批量）", true, {}},
   }},
  {"account", "tag-replace", "全量替换店铺的标签", "write", false,
   {
       {"store-id", "string", "", "店铺 ID", true, {}},
       {"tag-ids", "string", "", "新标签 ID 列表（逗号分隔，传空字符串则清空）", true, {}},
   }},
  {"account", "tag-clear", "清空店铺所有标签", "high-risk-write", false,
   {
       {"store-id", "string", "", "店铺 ID", true, {}},
   }},
  {"account", "tag-remove", "从所有店铺中移除某标签", "high-risk-write", false,
   {
       {"tag-id", "string", "", "标签 ID", true, {}},
       {"store-id", "string", "", "店铺 ID（逗号分隔可批量）", true, {}},
   }},
  {"account", "tag-of-store", "查询某店铺绑定的标签列表", "read", true,
   {
       {"store-id", "string", "", "店铺 ID", true, {}},
       {"with-system", "bool", "", "是否包含系统标签", false, {}},
   }},
  // department
  {"department", "list", "查询部门列表", "read", true,
   {
       {"tree", "bool", "", "以树形结构展示部门层级", false, {}},
   }},
  {"department", "create", "新增部门", "write", false,
   {
       {"name", "string", "", "部门名称", true, {}},
       {"parent-id", "string", "", "父部门 ID（必须为已存在的部门 ID，不支持传 0）", true, {}},
   }},
  {"department", "update", "修改部门", "write", false,
   {
       {"id", "string", "", "部门 ID", true, {}},
       {"name", "string", "", "新名称", false, {}},
       {"parent-id", "string", "", "新的父部门 ID", false, {}},
   }},
  {"department", "delete", "删除部门（含子部门和关联员工归属将被清除）", "high-risk-write", false,
   {
       {"id", "string", "", "要删除的部门 ID", true, {}},
   }},
  {"department", "reorder", "调整部门排序", "write", false,
   {
       {"parent-id", "string", "", "父部门 ID", true, {}},
       {"order", "string", "", "逗号分隔的部门 ID 列表", true, {}},
   }},
  // role
  {"role", "list", "查询角色列表", "read", true,
   {
       {"keyword", "string", "", "按关键字搜索角色", false, {}},
       {"page-size", "int", "50", "每页条数", false, {}},
       {"page-all", "bool", "", "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）", false, {}},
   }},
  {"role", "detail", "查看角色详情", "read", true,
   {
       {"id", "string", "", "角色 ID", true, {}},
   }},
  {"role", "create", "新增角色", "write", false,
   {
       {"name", "string", "", "角色名称", true, {}},
       {"identity-id", "string", "", "角色身份 ID：1=管理员，2=普通成员，3=超级管理员", true, {}},
       {"desc", "string", "", "角色描述", false, {}},
       {"permission-ids", "string", "", "权限 ID 列表（逗号分隔）", true, {}},
   }},
  {"role", "update", "修改角色信息", "write", false,
   {
       {"id", "string", "", "角色 ID", true, {}},
       {"name", "string", "", "角色名称", true, {}},
       {"identity-id", "string", "", "角色身份 ID", true, {}},
       {"desc", "string", "", "角色描述", false, {}},
       {"permission-ids", "string", "", "权限 ID 列表（逗号分隔，全量替换）", true, {}},
   }},
  {"role", "assign", "将角色分配给员工", "write", false,
   {
       {"role-id", "string", "", "角色 ID", true, {}},
       {"staff-id", "string", "", "员工 ID（逗号分隔可批量）", true, {}},
   }},
  {"role", "staff-roles", "查看员工已分配的角色列表", "read", true,
   {
       {"staff-id", "string", "", "员工 ID", true, {}},
   }},
  {"role", "permissions", "查看可用权限列表", "read", true,
   {
       {"identity-id", "string", "", "角色身份 ID：1=管理员，2=普通成员，3=超级管理员", true, {}},
   }},
  // device
  {"device", "list", "查询设备列表", "read", true,
   {
       {"page-size", "int", "20", "每页条数", false, {}},
       {"page-all", "bool", "", "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）", false, {}},
   }},
  {"device", "add-custom", "添加自有设备", "write", false,
   {
       {"name", "string", "", "设备名称", true, {}},
       {"proxy-type", "string", "", "代理类型", true, {"http", "https", "socks5", "ssh", "ssl"}},
       {"addr", "string", "", "代理地址", true, {}},
       {"port", "int", "", "代理端口", true, {}},
       {"proxy-user", "string", "", "代理用户名", false, {}},
       {"proxy-pass", "string", "", "代理密码", false, {}},
       {"dynamic", "bool", "", "是否动态 IP", false, {}},
       {"defy-warning", "int", "1", "跳过风险提示弹窗：1=跳过，0=显示（不影响连通性检查）", false, {}},
   }},
  {"device", "update-custom", "修改自有设备", "write", false,
   {
       {"id", "string", "", "设备 ID", true, {}},
       {"name", "string", "", "设备名称", false, {}},
       {"addr", "string", "", "代理地址", false, {}},
       {"port", "int", "", "代理端口", false, {}},
       {"proxy-user", "string", "", "代理用户名", false, {}},
       {"proxy-pass", "string", "", "代理密码", false, {}},
       {"proxy-type", "string", "", "代理类型", false, {"http", "https", "socks5", "ssh", "ssl"}},
       {"dynamic", "bool", "", "是否动态 IP", false, {}},
       {"defy-warning", "int", "1", "跳过风险提示弹窗：1=跳过，0=显示（不影响连通性检查）", false, {}},
   }},
  {"device", "plan-list", "查询可购买的设备套餐", "read", true,
   {
   }},
  {"device", "bind", "将设备绑定到店铺", "write", false,
   {
       {"id", "string", "", "设备 ID", true, {}},
       {"store-id", "string", "", "店铺 ID（逗号分隔可批量）", true, {}},
   }},
  {"device", "unbind", "解绑设备与店铺的关联", "write", false,
   {
       {"store-id", "string", "", "店铺 ID（逗号分隔可批量，逐个解绑，部分失败不回滚）", true, {}},
   }},
  {"device", "auto-renew", "设置设备自动续费", "write", false,
   {
       {"id", "string", "", "设备 ID（逗号分隔可批量）", true, {}},
       {"enable", "bool", "true", "自动续费开关（关闭: --enable=false，注意用等号连接）", false, {}},
   }},
  {"device", "purchase", "购买设备套餐（涉及费用，不可撤销）", "high-risk-write", false,
   {
       {"plan-id", "string", "", "套餐 ID（从 device plan-list 获取）", true, {}},
       {"period-id", "string", "", "时长 ID：1=1个月，2=3个月，3=6个月，4=12个月", true, {}},
       {"count", "int", "1", "购买数量", false, {}},
       {"store-id", "string", "", "购买后绑定的店铺 ID（逗号分隔，可选）", false, {}},
   }},
  {"device", "renew", "续费设备（涉及费用，不可撤销）", "high-risk-write", false,
   {
       {"id", "string", "", "设备 ID（逗号分隔可批量）", true, {}},
       {"period-id", "string", "", "时长 ID", true, {}},
   }},
};

std::vector<Shortcut> recordsOf(const std::string& service) {
  if (service == "staff") return shortcuts::staff::Shortcuts();
  if (service == "account") return shortcuts::account::Shortcuts();
  if (service == "department") return shortcuts::department::Shortcuts();
  if (service == "role") return shortcuts::role::Shortcuts();
  if (service == "device") return shortcuts::device::Shortcuts();
  return {};
}

TEST(ServiceFlagTables, RecordsMatchTheirTablesInOrder) {
  for (const char* service : {"staff", "account", "department", "role", "device"}) {
    std::vector<const WantShortcut*> want;
    for (const auto& w : kWant) {
      if (w.service == service) want.push_back(&w);
    }
    std::vector<Shortcut> got = recordsOf(service);
    ASSERT_EQ(got.size(), want.size()) << service;
    for (size_t i = 0; i < got.size(); ++i) {
      const Shortcut& s = got[i];
      const WantShortcut& w = *want[i];
      SCOPED_TRACE(w.service + " " + w.command);
      EXPECT_EQ(s.Service, w.service);
      EXPECT_EQ(s.Command, w.command);
      EXPECT_EQ(s.Description, w.description);
      EXPECT_EQ(s.Risk, w.risk);
      EXPECT_EQ(s.HasFormat, w.hasFormat);
      EXPECT_TRUE(s.Tips.empty());
      EXPECT_FALSE(static_cast<bool>(s.Validate));
      ASSERT_EQ(s.Flags.size(), w.flags.size());
      for (size_t j = 0; j < s.Flags.size(); ++j) {
        const auto& f = s.Flags[j];
        const auto& wf = w.flags[j];
        SCOPED_TRACE("--" + wf.name);
        EXPECT_EQ(f.Name, wf.name);
        EXPECT_EQ(f.Type, wf.type);
        EXPECT_EQ(f.Default, wf.def);
        EXPECT_EQ(f.Desc, wf.desc);
        EXPECT_EQ(f.Required, wf.required);
        EXPECT_EQ(f.Enum, wf.values);
        EXPECT_FALSE(f.Hidden);
      }
    }
  }
}

}  // namespace
