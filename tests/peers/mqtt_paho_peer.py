"""paho-mqtt client for the broker tests.

usage: mqtt_paho_peer.py PORT CLIENT_ID USER PASSWORD MODE
  MODE login    connect and report the CONNACK code ("rc N")
       relay    connect, subscribe "t/paho" (QoS 1), publish "from-paho" on
                "t/in" (QoS 1), print the first message that arrives ("msg
                TOPIC PAYLOAD") or wait 10 s, unsubscribe, disconnect
       pub      the same without waiting for a message
Stops by itself within 15 s.
"""
import sys
import threading
import time

import paho.mqtt.client as mqtt


def main():
    port, cid, user, pw, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
    c = mqtt.Client(client_id=cid, clean_session=True)
    c.username_pw_set(user, pw)
    done = threading.Event()
    subscribed = threading.Event()
    codes = []

    def on_connect(client, userdata, flags, rc):
        codes.append(rc)
        done.set() if mode == "login" else client.subscribe("t/paho", qos=1)

    def on_subscribe(client, userdata, mid, granted):
        print("granted %s" % list(granted), flush=True)
        subscribed.set()

    def on_message(client, userdata, msg):
        if done.is_set():
            return
        print("msg %s %s" % (msg.topic, msg.payload.decode("latin-1")), flush=True)
        done.set()

    c.on_connect = on_connect
    c.on_subscribe = on_subscribe
    c.on_message = on_message
    c.connect("127.0.0.1", port, keepalive=30)
    c.loop_start()
    if mode == "login":
        done.wait(10)
        print("rc %s" % (codes[0] if codes else "none"), flush=True)
    else:
        if subscribed.wait(10):
            info = c.publish("t/in", b"from-paho", qos=1)
            info.wait_for_publish()
            print("published", flush=True)
        if mode == "relay":
            done.wait(10)
        c.unsubscribe("t/paho")
        time.sleep(0.2)
        c.disconnect()
    c.loop_stop()


if __name__ == "__main__":
    main()
