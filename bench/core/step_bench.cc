// Cost of one physics step of the base plugin (OnUpdate with its hooks and the ground-truth
// output), on a model without physics so that only the plugin is measured.

#include <benchmark/benchmark.h>

#include <dbwsim_compat/host.hh>
#include <rclcpp/rclcpp.hpp>

#include "fake_model.hh"

namespace {

void stepLoop(benchmark::State& state, bool publish_ground_truth) {
  auto model = boost::make_shared<dbwsim_test::FakeModel>();
  dbwsim_test::CD4LikePlugin plugin;
  const std::string ns = publish_ground_truth ? "/bench_gt" : "/bench";
  plugin.Load(
      model,
      dbwsim_test::pluginElement(
          std::string("<start_gear>4</start_gear><ros><namespace>") + ns + "</namespace></ros>" +
          (publish_ground_truth ? "<pub_tf>true</pub_tf><pub_odom>true</pub_odom>" : "")));
  auto host = std::make_shared<rclcpp::Node>("host", ns);
  auto tx = host->create_publisher<can_msgs::msg::Frame>("can_bus_dbw/can_tx", 1000);
  tx->publish(dbwsim_test::testFrame(0x62, 300));
  tx->publish(dbwsim_test::testFrame(0x64, 800));
  dbwsim_compat::flushExecutor();
  model->link->linear.X(10.0);

  gazebo::common::UpdateInfo info;
  int64_t step = 0;
  for (auto _ : state) {
    ++step;
    info.simTime = gazebo::common::Time(static_cast<int32_t>(step / 1000),
                                        static_cast<int32_t>(step % 1000) * 1000000);
    if (step % 20 == 0) {  // keep the commands fresh, as a 50 Hz driver does
      state.PauseTiming();
      tx->publish(dbwsim_test::testFrame(0x62, 300));
      tx->publish(dbwsim_test::testFrame(0x64, 800));
      dbwsim_compat::flushExecutor();
      state.ResumeTiming();
    }
    dbwsim_compat::fireWorldUpdate(info);
    model->endStep();
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OnUpdate(benchmark::State& state) {
  stepLoop(state, false);
}
void BM_OnUpdateWithGroundTruth(benchmark::State& state) {
  stepLoop(state, true);
}

BENCHMARK(BM_OnUpdate);
BENCHMARK(BM_OnUpdateWithGroundTruth);

}  // namespace

BENCHMARK_MAIN();
