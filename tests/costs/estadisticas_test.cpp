// The company statistics reset at the end of a run.
#include <gtest/gtest.h>

#include "deploy/deployfixture.h"

namespace vorlex::test {
namespace {

// An emptied BLOB value can be read back as null or as zero bytes, so both count as empty.
// std::get throws if the variant holds anything other than TBytes.
bool Empty(const TVariant& v) { return VarIsNull(v) || std::get<TBytes>(v).empty(); }

TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

class EstadisticasTest : public ::testing::Test {
 protected:
  // The fake SEmpresas table is registered under the installation's path.
  // ReiniciarEstadisticasEmpresa can only find it once the matching file has been written.
  void SetUp() override {
    form.FormCreate();
    form.AddTable(inst.Field() + "SEmpresas.Dat", empresas);
  }
  TInstallation inst;
  TTablesForm form;
  // The fake table has one company record with code 1 and a non-empty statistics BLOB.
  TFakeTable empresas{{{"FE_CODIGO", ftInteger}, {"FE_ESTADISTICAS", ftBlob}},
                      {{int32_t{1}, Bytes("estadisticas")}}};
};

TEST_F(EstadisticasTest, TheCompanyRecordLosesItsStatisticsOnly) {
  // Writing the registry file makes the table available to the reset. The reset must clear only
  // the statistics BLOB with one post, close the table again, and open exactly one component, a
  // TSource.
  inst.Write("SEmpresas.dat", "tabla");
  form.ReiniciarEstadisticasEmpresa();
  ASSERT_EQ(empresas.Rows.size(), 1u);
  EXPECT_TRUE(Empty(empresas.Value("FE_ESTADISTICAS")));
  EXPECT_EQ(empresas.Value("FE_CODIGO"), TVariant(int32_t{1}));
  EXPECT_EQ(empresas.Posts, 1);
  EXPECT_FALSE(empresas.Active());
  ASSERT_EQ(form.Opened.size(), 1u);
  EXPECT_EQ(form.Opened[0].Component, "TSource");
}

TEST_F(EstadisticasTest, NoRegistryOrNoCompanyChangesNothing) {
  // No registry file has been written yet, so the reset opens nothing.
  form.ReiniciarEstadisticasEmpresa();
  EXPECT_TRUE(form.Opened.empty());

  inst.Write("SEmpresas.Dat", "tabla");
  // With the file present but no company record, the reset posts nothing and leaves the table
  // closed.
  empresas.Rows.clear();
  form.ReiniciarEstadisticasEmpresa();
  EXPECT_TRUE(empresas.Rows.empty());
  EXPECT_EQ(empresas.Posts, 0);
  EXPECT_FALSE(empresas.Active());
}

TEST_F(EstadisticasTest, AClientStationKeepsTheRecordItWasJustGiven) {
  inst.Write("SEmpresas.Dat", "tabla");
  // Selecting item 1 and running its click handler before the reset makes the run leave the local
  // record, and its new statistics, untouched.
  form.RadioGroup1.ItemIndex = 1;
  form.RadioGroup1Click();
  form.ReiniciarEstadisticasEmpresa();
  EXPECT_TRUE(form.Opened.empty());
  EXPECT_EQ(empresas.Value("FE_ESTADISTICAS"), TVariant(Bytes("estadisticas")));

  // A station updated against the server's installation resets the server's
  // registry as a server run does.
  TFakeTable servidor{{{"FE_ESTADISTICAS", ftBlob}}, {{Bytes("del servidor")}}};
  inst.Write("Servidor/SEmpresas.Dat", "tabla");
  // Once the directory field points at the server's installation, the reset clears the server's
  // record. The local one keeps its value.
  form.Edit_DirectorioKW.SetText(inst.Field() + "SERVIDOR\\");
  form.AddTable(inst.Field() + "SERVIDOR\\SEmpresas.Dat", servidor);
  form.ReiniciarEstadisticasEmpresa();
  EXPECT_TRUE(Empty(servidor.Value("FE_ESTADISTICAS")));
  EXPECT_EQ(empresas.Value("FE_ESTADISTICAS"), TVariant(Bytes("estadisticas")));
}

TEST_F(EstadisticasTest, AFailedPostIsReportedAndTheTableCloses) {
  inst.Write("SEmpresas.Dat", "tabla");
  // If the post fails, EDatabaseError reaches the caller, the table is still closed, and the value
  // is unchanged.
  empresas.FailPost = true;
  EXPECT_THROW(form.ReiniciarEstadisticasEmpresa(), EDatabaseError);
  EXPECT_FALSE(empresas.Active());
  EXPECT_EQ(empresas.Value("FE_ESTADISTICAS"), TVariant(Bytes("estadisticas")));
}

}  // namespace
}  // namespace vorlex::test
